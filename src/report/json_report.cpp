// The JSON report (--json): one document in place of the text report, written as
// the run goes, so that what is known so far is out (and checked) before each
// step that changes a file, and closed when the run ends, failures included.
// The bulk, the header and every area, comes first as it is read; then the
// actions, as they are done; then the few things known only at the end. Values
// are written by nlohmann's JSON, which does the escaping; the outcome's message
// is the last line the text report would have printed, rendered by it.
#include <charconv>
#include <nlohmann/json.hpp>

#include "report/name_text.h"
#include "report/report.h"
#include "report/standard_output.h"

namespace didurivu {

namespace {

using Json = nlohmann::ordered_json;

// The version of the document's shape (doc/didurivu.schema.json): raised with
// every change a script could notice.
constexpr int SCHEMA_VERSION = 4;

// `key` and the integer `value` as a member, comma first.
void appendMember(std::string& out, const char* key, long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out += key;
  out.append(digits, end);
}

// Whether every character beyond ASCII goes as an escape: on a terminal that
// would show UTF-8's bytes as characters of another set, C1 controls among them.
bool asciiOnly() {
  static const bool ascii = outputIsConsole() && !consoleShowsUtf8();
  return ascii;
}

// `value` as JSON, escaped by the library; U+0080 to U+009F also as escapes,
// which parse the same and never reach a terminal as C1 controls.
std::string dumped(const Json& value) {
  std::string text = value.dump(-1, ' ', asciiOnly(), Json::error_handler_t::replace);
  for (std::size_t at = 0; (at = text.find('\xC2', at)) != std::string::npos;) {
    const auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0u;
    if (next < 0x80 || next > 0x9F) {
      ++at;
      continue;
    }
    const char* hex = "0123456789abcdef";
    text.replace(at, 2, std::string("\\u00") + hex[next >> 4] + hex[next & 0xF]);
    at += 6;
  }
  return text;
}

std::string quoted(const std::string& text) { return dumped(Json(text)); }

// `key` (and `key_hex` where the name isn't plain) for the bytes `name`.
void putName(Json& object, const std::string& key, const std::string& name) {
  const NameText text = nameText(name);
  object[key] = text.utf8;
  if (!text.plain) object[key + "_hex"] = text.hex;
}

Json sizes(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) {
  return Json{{"computed", computed}, {"directory", directory}, {"used", used}};
}

class JsonReport : public Report {
 public:
  explicit JsonReport(const ReportSettings& settings)
      : settings_(settings), text_(makeTextReport(settings, &lastLine_)) {}

  void begin() override {
    text_->begin();
    write("{");
    member("tool", "didurivu");
    member("version", DIDURIVU_VERSION);
    member("schema", SCHEMA_VERSION);
    if (settings_.dupeName.empty()) {
      member("file", nullptr);
    } else {
      const NameText file = nameText(settings_.dupeName);
      member("file", file.utf8);
      if (!file.plain) member("file_hex", file.hex);
    }
    member("dry_run", settings_.dryRun);
  }

  void usage() override {
    text_->usage();
    member("usage", true);
  }

  void help() override { text_->help(); }
  void version() override { text_->version(); }

  std::string name(const std::string& text) const override { return text; }

  void header(const DupeHeader& h, std::uint32_t computed, std::uint32_t directory) override {
    text_->header(h, computed, directory);
    member("header", Json{{"version", h.version},
                          {"header_size", HEADER_SIZE},
                          {"record_size", h.recordSize},
                          {"max_areas", MAX_AREAS},
                          {"area_count", h.areaCount},
                          {"computed_size", computed},
                          {"directory_size", directory}});
  }

  // A record's line is never the text report's last (the scan's end, a failure
  // or the final sizes always follow it), so the outcome needs none of them.
  void recordRead(std::uint16_t index, std::uint16_t tag, const AreaRecord& r) override {
    if (state_ == State::top) {
      write(",\"areas\":[");
      state_ = State::areas;
    }
    writeArea();
    // Written by hand but for the name, which the library escapes: thousands of
    // records, and an object built for each would cost more than reading them.
    const NameText name = nameText(r.name);
    const char* hex = "0123456789ABCDEF";
    const char tagDigits[4] = {hex[tag >> 12], hex[(tag >> 8) & 0xF], hex[(tag >> 4) & 0xF],
                               hex[tag & 0xF]};
    area_.clear();
    appendMember(area_, "{\"index\":", index);
    area_ += ",\"tag\":\"";
    area_.append(tagDigits, sizeof tagDigits);
    area_ += "\",\"name\":";
    area_ += quoted(name.utf8);
    if (!name.plain) area_ += ",\"name_hex\":\"" + name.hex + "\"";
    appendMember(area_, ",\"recs\":", r.recs);
    appendMember(area_, ",\"next\":", r.next);
    appendMember(area_, ",\"word60\":", r.word60);
    marked_ = 0;
    action_ = "none";
    pending_ = true;
  }

  void recordMarked(std::uint16_t index, const AreaRecord& r) override {
    text_->recordMarked(index, r);
    ++marked_;
  }

  void recordKept(std::uint16_t, std::uint16_t, const AreaRecord&) override { action_ = "kept"; }

  void recordPurged(std::uint16_t, std::uint16_t, const AreaRecord&) override {
    action_ = marked_ > 0 ? "deleted" : "purged";
  }

  void recordDone(std::uint16_t) override { writeArea(); }

  void recordMissing(std::uint16_t index, std::uint32_t usedSize) override {
    text_->recordMissing(index, usedSize);
    endScan();
    recovery_ = Json{
        {"record", index}, {"bytes_read", usedSize}, {"area_count", index}, {"rewritten", false}};
  }

  void scanEnded(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) override {
    text_->scanEnded(computed, directory, used);
    endScan();
    found_ = sizes(computed, directory, used);
  }

  // Written as the areas' names are, so that a script reads them alike.
  void unmatched(const std::vector<std::string>& words) override {
    unmatchedWords_ = words;
    unmatched_ = Json::array();
    for (const std::string& word : words) {
      Json entry = Json::object();
      putName(entry, "name", word);
      unmatched_.push_back(entry);
    }
  }

  void purgeCounted(int purged, int kept) override {
    text_->purgeCounted(purged, kept);
    purge_ = Json{{"purged", purged}, {"kept", kept}, {"unmatched", unmatched_}};
  }

  void renaming(const std::string& from, const std::string& to) override {
    text_->renaming(from, to);
  }

  void restoring(const std::string& backup, const std::string& file, bool copy) override {
    text_->restoring(backup, file, copy);
  }

  void restoreFinishing(const std::string& file) override { text_->restoreFinishing(file); }

  void changed(const Change& c) override {
    text_->changed(c);
    Json action;
    switch (c.kind) {
      case Change::countCorrected:
        action = Json{{"action", "correct_count"}};
        putName(action, "file", c.file);
        action["from"] = c.from;
        action["to"] = c.to;
        if (!c.dryRun && recovery_.is_object()) recovery_["rewritten"] = true;
        break;
      case Change::backupKept:
      case Change::oldPutBack:
        action = Json{{"action", c.kind == Change::backupKept ? "keep_backup" : "put_back"}};
        putName(action, "file", c.file);
        putName(action, "backup", c.other);
        break;
      case Change::outputInPlace:
        action = Json{{"action", "replace"}};
        putName(action, "file", c.file);
        putName(action, "with", c.other);
        break;
      case Change::restored:
        action = Json{{"action", "restore"}};
        putName(action, "file", c.file);
        putName(action, "backup", c.other);
        action["exchanged"] = !c.copy;
        break;
      case Change::truncated:
        action = Json{{"action", "truncate"}};
        putName(action, "file", c.file);
        action["from"] = c.from;
        action["to"] = c.to;
        if (found_.is_object()) {
          after_ = sizes(found_["computed"], static_cast<std::uint32_t>(c.to),
                         static_cast<std::uint32_t>(c.to));
        }
        break;
    }
    action["done"] = !c.dryRun && !c.undone;
    endScan();
    write(state_ == State::actions ? "," : ",\"actions\":[");
    state_ = State::actions;
    write(dumped(action));
  }

  void finalSizes(std::uint32_t computed, std::uint32_t directory, std::uint32_t used) override {
    text_->finalSizes(computed, directory, used);
    if (purge_.is_object()) after_ = sizes(computed, directory, used);
    // A restore reads no record: the backup's sizes, and the file now in place.
    if (settings_.restore) found_ = sizes(computed, directory, used);
  }

  void told(Problem id, const platform::Status& reason, MessageValues values) override {
    text_->told(id, reason, values);
    const MessageRow& row = problemRow(id);
    if (ended_ != nullptr || row.status == RUN_GOES_ON) return;
    ended_ = &row;
    if (!reason.ok()) reason_ = reason.reason();
    std::string text =
        formatMessage(row.text, values, [](const std::string& name) { return name; });
    text.erase(0, text.find_first_not_of('\n'));
    text.erase(text.find_last_not_of('\n') + 1);
    failing_ = text;
  }

  platform::Status flush() override { return flushOutput(); }

  // Both lists are always there, empty where nothing was read or done, so that
  // a script can walk them whatever ended the run.
  void end(int status) override {
    closeAreas();
    if (state_ == State::actions) {
      write("]");
    } else {
      if (!scanned_ && !areasWritten_) write(",\"areas\":[]");
      write(",\"actions\":[]");
    }
    state_ = State::closed;
    if (recovery_.is_object()) member("recovery", recovery_);
    if (purge_.is_object()) member("purge", purge_);
    if (found_.is_object()) member("sizes", found_);
    if (after_.is_object()) member("sizes_after", after_);
    // The line that says what failed, where a problem ended the run with a
    // failure; else the report's last, as a reader of the text sees it.
    const bool failed = status != EXIT_OK && ended_ != nullptr && !failing_.empty();
    Json outcome{{"status", status},
                 {"problem", ended_ != nullptr ? Json(ended_->key) : Json(nullptr)},
                 {"reason", reason_.empty() ? Json(nullptr) : Json(reason_)},
                 {"message", failed ? failing_ : lastLine_.line()}};
    member("outcome", outcome);
    write("}\n");
    sayUnmatched(settings_.dupeName, unmatchedWords_);
  }

 private:
  enum class State { top, areas, actions, closed };

  void write(const std::string& text) { writeOutput(text); }

  void member(const char* key, const Json& value) {
    write(std::string(first_ ? "" : ",") + Json(key).dump() + ":" + dumped(value));
    first_ = false;
  }

  void writeArea() {
    if (!pending_) return;
    appendMember(area_, ",\"marked\":", marked_);
    area_ += ",\"action\":\"";
    area_ += action_;
    area_ += "\"}";
    write((areasWritten_ ? "," : "") + area_);
    areasWritten_ = true;
    pending_ = false;
  }

  // The areas written so far, closed: the run ends, or the scan did.
  void closeAreas() {
    writeArea();
    if (state_ != State::areas) return;
    write("]");
    state_ = State::top;
  }

  // The scan is over; a scan that read no record has an empty list of areas.
  void endScan() {
    if (state_ == State::top && !scanned_) write(",\"areas\":[]");
    closeAreas();
    scanned_ = true;
  }

  const ReportSettings settings_;
  LastLine lastLine_;
  std::unique_ptr<Report> text_;  // renders the text report's lines, for the outcome
  bool first_ = true;
  State state_ = State::top;
  bool areasWritten_ = false;
  bool scanned_ = false;  // the scan is over, its areas written
  // The record being processed, written when it is done.
  std::string area_;
  int marked_ = 0;
  const char* action_ = "none";
  bool pending_ = false;
  Json recovery_, purge_, found_, after_;
  const MessageRow* ended_ = nullptr;  // the problem that ended the run
  std::string reason_;                 // the system's reason for it
  std::string failing_;                // its line
  // The delete words that named no area: for the purge's object, and as given
  // for standard error.
  Json unmatched_ = Json::array();
  std::vector<std::string> unmatchedWords_;
};

}  // namespace

std::unique_ptr<Report> makeJsonReport(const ReportSettings& settings) {
  return std::make_unique<JsonReport>(settings);
}

}  // namespace didurivu
