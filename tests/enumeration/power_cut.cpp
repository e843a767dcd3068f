/*
 * Works out what a directory may contain after a power cut at a chosen point of a recorded run.
 * readTrace turns the tab-separated trace and its data file into calls, and PowerCuts hands each
 * one to Model, which keeps a current and a durable version of the file contents and of the name
 * table. A query starts from the durable table, replays a subset of the entry changes still
 * pending, picks one version of the bytes for each unsynced file and collects the distinct
 * outcomes. Calls must be applied in trace order, since descriptors and names are looked up in
 * what earlier calls left.
 */
#include "enumeration/power_cut.h"

#include <fcntl.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "support/contents.h"

namespace didurivu::testing {

namespace {

constexpr int DIRECTORY = -1;  // what an open of "." gives in the model

// File contents are shared between the states built from them: a few megabytes
// times a thousand combinations would be copied otherwise.
using Bytes = std::shared_ptr<const std::string>;

// Both pointers share one string at the start and after a sync. Changes put a new string in
// `current`, so the durable bytes are never altered in place.
struct Inode {
  Bytes current;
  Bytes durable;
};

// The inode is recorded along with the name so that replay can tell whether the name still means
// the same file when earlier changes were dropped.
struct Entry {
  enum Kind { create, link, rename, exchange, remove } kind;
  std::string name;
  std::string other;  // rename: the new name; exchange: the other name
  int inode;
  int otherInode = -1;  // exchange: the other name's
};

}  // namespace

// The directory and its files as the calls so far have left them, with what of
// that is durable.
class PowerCuts::Model {
 public:
  // What exists before the run counts as durable, in both data and names, so with no calls applied
  // there is one possible state.
  explicit Model(const DirState& initial) {
    for (const auto& [name, bytes] : initial) {
      auto shared = std::make_shared<const std::string>(bytes);
      inodes_.push_back({shared, shared});
      entries_[name] = durableEntries_[name] = static_cast<int>(inodes_.size() - 1);
    }
  }

  void apply(const TraceCall& c) {
    if (c.result < 0) return;
    if (c.call == "open") {
      open(c);
    } else if (c.call == "write" || c.call == "pwrite") {
      if (Inode* inode = inodeOf(c.fd)) {
        // The shared contents are const and may be held as the durable version too, hence a copy
        // to edit.
        std::string bytes = *inode->current;
        const std::size_t end = static_cast<std::size_t>(c.offset) + c.data.size();
        // A write beyond the end leaves a gap of zeros: two bytes at offset 5 of a 3-byte file
        // make it 7 long, with bytes 3 and 4 zero.
        if (bytes.size() < end) bytes.resize(end, '\0');
        bytes.replace(static_cast<std::size_t>(c.offset), c.data.size(), c.data);
        inode->current = std::make_shared<const std::string>(std::move(bytes));
      }
    } else if (c.call == "ftruncate") {
      if (Inode* inode = inodeOf(c.fd)) {
        std::string bytes = *inode->current;
        bytes.resize(static_cast<std::size_t>(c.offset));
        inode->current = std::make_shared<const std::string>(std::move(bytes));
      }
    } else if (c.call == "fsync" || c.call == "fdatasync") {
      sync(c.fd);
    } else if (c.call == "close") {
      // Closing makes nothing durable; unsynced data stays undecided.
      fds_.erase(c.fd);
    } else if (c.call == "link") {
      if (auto from = entries_.find(c.other); from != entries_.end()) {
        entries_[c.name] = from->second;
        pending_.push_back({Entry::link, c.name, "", from->second});
      }
    } else if (c.call == "rename") {
      if (auto from = entries_.find(c.name); from != entries_.end()) {
        // The inode is saved before the erase invalidates the iterator. Erasing before assigning
        // also lets a rename of a name to itself keep its entry.
        const int inode = from->second;
        entries_.erase(from);
        entries_[c.other] = inode;
        pending_.push_back({Entry::rename, c.name, c.other, inode});
      }
    } else if (c.call == "exchange") {
      auto one = entries_.find(c.name), other = entries_.find(c.other);
      if (one != entries_.end() && other != entries_.end()) {
        // Recorded before the swap, because replay checks for the inodes each name had beforehand.
        pending_.push_back({Entry::exchange, c.name, c.other, one->second, other->second});
        std::swap(one->second, other->second);
      }
    } else if (c.call == "unlink") {
      if (auto entry = entries_.find(c.name); entry != entries_.end()) {
        pending_.push_back({Entry::remove, c.name, "", entry->second});
        entries_.erase(entry);
      }
    }
  }

  std::set<DirState> states(std::size_t maxChoices) const {
    std::vector<int> dirty;
    for (std::size_t i = 0; i < inodes_.size(); ++i) {
      // Compares bytes, not pointers, so rewriting a file with identical contents adds no choice.
      if (*inodes_[i].current != *inodes_[i].durable) dirty.push_back(static_cast<int>(i));
    }
    const std::size_t choices = pending_.size() + dirty.size();
    using Recipe = std::map<std::string, Bytes>;
    // Builds one outcome: `entryKept` is asked by index into pending_, `dataKept` by index into
    // dirty. Files that are not dirty take the durable bytes, which equal the current ones.
    auto recipe = [&](auto entryKept, auto dataKept) {
      std::map<std::string, int> entries = durableEntries_;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (entryKept(i)) replay(pending_[i], entries);
      }
      Recipe files;
      for (const auto& [name, inode] : entries) {
        bool current = false;
        for (std::size_t d = 0; d < dirty.size(); ++d) {
          if (dirty[d] == inode) current = dataKept(d);
        }
        files[name] = current ? inodes_[inode].current : inodes_[inode].durable;
      }
      return files;
    };
    auto all = [](std::size_t) { return true; };
    auto none = [](std::size_t) { return false; };
    // These four extremes are included however many choices there are.
    std::set<Recipe> recipes = {recipe(all, all), recipe(none, none), recipe(all, none),
                                recipe(none, all)};
    if (choices <= maxChoices) {
      // Low bits of the mask choose entry changes, the bits above them file data. With 2 pending
      // changes and 1 dirty file there are 8 masks; mask 5 keeps change 0 and the file's new data
      // but drops change 1. The shift needs `choices` to be below the width of unsigned long.
      for (unsigned long mask = 0; mask < (1ul << choices); ++mask) {
        recipes.insert(
            recipe([&](std::size_t i) { return (mask >> i & 1) != 0; },
                   [&](std::size_t d) { return (mask >> (pending_.size() + d) & 1) != 0; }));
      }
    }
    // Recipes compare contents by pointer, so equal bytes in different strings only merge here,
    // once expanded.
    std::set<DirState> result;
    for (const Recipe& files : recipes) {
      DirState state;
      for (const auto& [name, bytes] : files) state[name] = *bytes;
      result.insert(std::move(state));
    }
    return result;
  }

 private:
  void open(const TraceCall& c) {
    if (c.name == ".") {
      fds_[static_cast<int>(c.result)] = DIRECTORY;
      return;
    }
    auto entry = entries_.find(c.name);
    int inode;
    if (entry != entries_.end()) {
      inode = entry->second;
    } else if ((c.flags & O_CREAT) != 0) {
      auto empty = std::make_shared<const std::string>();
      // A new file starts with durable empty contents, so keeping its entry while losing its data
      // yields an empty file.
      inodes_.push_back({empty, empty});
      inode = static_cast<int>(inodes_.size() - 1);
      entries_[c.name] = inode;
      pending_.push_back({Entry::create, c.name, "", inode});
    } else {
      return;
    }
    // Truncation touches only the current contents; the old bytes can still come back until the
    // file is synced.
    if ((c.flags & O_TRUNC) != 0) inodes_[inode].current = std::make_shared<const std::string>();
    fds_[static_cast<int>(c.result)] = inode;
  }

  // The pointer goes into inodes_ and holds only until the next file is added. Unknown descriptors
  // and the directory give null, which callers skip.
  Inode* inodeOf(int fd) {
    auto open = fds_.find(fd);
    return open == fds_.end() || open->second == DIRECTORY ? nullptr : &inodes_[open->second];
  }

  void sync(int fd) {
    auto open = fds_.find(fd);
    if (open == fds_.end()) return;
    if (open->second == DIRECTORY) {
      // Syncing the directory settles names only; the data of files in it stays as undecided as
      // before.
      durableEntries_ = entries_;
      pending_.clear();
    } else {
      inodes_[open->second].durable = inodes_[open->second].current;
    }
  }

  // An entry change as it lands on a directory that may lack earlier ones: a
  // rename or removal of an entry that isn't there did not happen.
  static void replay(const Entry& e, std::map<std::string, int>& entries) {
    // The inode checks matter when a name was reused. Say "a" is durably inode 0, a rename puts
    // inode 1 there, and "a" is then removed: if the rename is dropped, the removal is skipped too
    // and the old file remains.
    switch (e.kind) {
      case Entry::create:
      case Entry::link:
        entries[e.name] = e.inode;
        break;
      case Entry::rename:
        if (auto from = entries.find(e.name); from != entries.end() && from->second == e.inode) {
          entries.erase(from);
          entries[e.other] = e.inode;
        }
        break;
      case Entry::exchange: {
        auto one = entries.find(e.name), other = entries.find(e.other);
        if (one != entries.end() && other != entries.end() && one->second == e.inode &&
            other->second == e.otherInode) {
          std::swap(one->second, other->second);
        }
        break;
      }
      case Entry::remove:
        if (auto entry = entries.find(e.name); entry != entries.end() && entry->second == e.inode) {
          entries.erase(entry);
        }
        break;
    }
  }

  // Inodes are never taken out, even when their last name goes, because entries, descriptors and
  // pending changes refer to them by index.
  std::vector<Inode> inodes_;
  std::map<std::string, int> entries_;
  std::map<std::string, int> durableEntries_;
  std::vector<Entry> pending_;  // entry changes since the directory was last synced
  std::map<int, int> fds_;      // open descriptor: inode, or DIRECTORY
};

std::vector<TraceCall> readTrace(const std::string& traceFile) {
  const std::string bytes = contentsOf(traceFile + ".data");

  std::vector<TraceCall> calls;
  std::ifstream lines(traceFile);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    // Lines with too few fields are skipped, while a malformed number in a full line makes the
    // conversion throw.
    if (fields.size() < 10) continue;
    TraceCall c;
    c.number = std::stol(fields[0]);
    c.call = fields[1];
    c.result = std::stol(fields[2]);
    c.error = std::stoi(fields[3]);
    c.fd = std::stoi(fields[4]);
    c.offset = std::stoll(fields[5]);
    c.flags = std::stoi(fields[6]);
    const std::size_t length = std::stoul(fields[7]);
    // Field 7 is the length and field 8 the start in the data file: length 4 and start 10 take
    // bytes 10 to 13. A start past the end throws.
    c.data = bytes.substr(std::stoul(fields[8]), length);
    c.name = fields[9];
    c.other = fields.size() > 10 ? fields[10] : "";
    c.injected = fields.size() > 11 && fields[11] == "1";
    calls.push_back(std::move(c));
  }
  return calls;
}

PowerCuts::PowerCuts(const DirState& initial) : model_(std::make_unique<Model>(initial)) {}
// Defined here, where Model is complete, as unique_ptr needs the full type to delete it.
PowerCuts::~PowerCuts() = default;

void PowerCuts::apply(const TraceCall& call) { model_->apply(call); }

std::set<DirState> PowerCuts::states(std::size_t maxChoices) const {
  return model_->states(maxChoices);
}

}  // namespace didurivu::testing
