// The table of problems, and the formatting of their texts.
#include "report/problems.h"

#include <charconv>
#include <stdexcept>

#include "report/exit_status.h"

namespace didurivu {

namespace {

constexpr int E = EXIT_ERROR;

// clang-format off
constexpr ProblemRow PROBLEMS[] = {
    {Problem::unknownOption, "unknown_option",
     "unknown option (%s). no action.\n", E, Reason::none},
    {Problem::noMemoryForDeleteList, "no_memory_for_delete_list",
     "unable to get memory for the delete list.\n", E, Reason::none},
    {Problem::strangersLink, "strangers_link",
     "dupe file (%s) is reached through a link owned by another user. no action.\n", E,
     Reason::none},
    {Problem::unsafeDirectory, "unsafe_directory",
     "dupe file (%s) is reached through a directory (%s) that another user can change. no "
     "action.\n", E, Reason::none},
    {Problem::writableDirectory, "writable_directory",
     "dupe file (%s) is in a directory that other users can write. run didurivu as the "
     "directory's owner. no action.\n", E, Reason::before},
    {Problem::notFound, "not_found",
     "bad find status for file (%s)\n", E, Reason::after},
    {Problem::tooLarge, "too_large",
     "file (%s) is %lu bytes, too large for a dupe file. no action.\n", E, Reason::none},
    {Problem::shorterThanHeader, "shorter_than_header",
     "\ndupe file (%s) is shorter than its header (%lu of 4102 bytes). damaged header, no "
     "action.\n", E, Reason::none},
    {Problem::cannotOpen, "cannot_open",
     "can't open file (%s)\n", E, Reason::after},
    {Problem::inUse, "in_use",
     "dupe file (%s) is in use by another maintenance run. no action.\n", E, Reason::none},
    {Problem::lockedByProgram, "locked_by_program",
     "dupe file (%s) is locked by another program. no action.\n", E, Reason::none},
    {Problem::leased, "leased",
     "dupe file (%s) is held under a lease by another program. no action.\n", E, Reason::before},
    {Problem::cannotLock, "cannot_lock",
     "can't lock dupe file (%s). no action.\n", E, Reason::after},
    {Problem::readFailed, "read_failed",
     "\nerror reading file (%s). no action.\n", E, Reason::before},
    {Problem::foreignVersion, "foreign_version",
     "\nversion %u database cannot be processed. %d expected.\n", E, Reason::none},
    {Problem::tooManyAreas, "too_many_areas",
     "\narea count %u is above the maximum of %d. damaged header, no action.\n", E, Reason::none},
    {Problem::recordSizeTooSmall, "record_size_too_small",
     "\narea record size %u is below the minimum of %u. damaged header, no action.\n", E,
     Reason::none},
    {Problem::sizesMatch, "sizes_match",
     "\ncomputed and actual sizes match. verify/truncate bypassed.\n", EXIT_OK, Reason::none},
    {Problem::noMemoryForReadBuffer, "no_memory_for_read_buffer",
     "unable to get memory (%lu bytes) for area record read buffer.\n", E, Reason::none},
    {Problem::backupSecondName, "backup_second_name",
     "\nbackup file (%s) is a second name of the dupe file, not a backup. no action.\n", E,
     Reason::none},
    {Problem::deadSwapFinished, "dead_swap_finished",
     "old dupe file (%s) of an interrupted purge kept as backup file (%s).\n", RUN_GOES_ON,
     Reason::none},
    {Problem::headerNotCorrected, "header_not_corrected",
     "can't open file (%s) for update. header not corrected.\n", RUN_GOES_ON, Reason::before},
    {Problem::headerRewriteFailed, "header_rewrite_failed",
     "\nerror rewriting updated header record\n", E, Reason::before},
    {Problem::openForWriting, "open_for_writing",
     "dupe file (%s) is open for writing in another program. no action.\n", E, Reason::none},
    {Problem::noMemoryForCheck, "no_memory_for_check",
     "unable to get memory (%lu bytes) for the check of the file.\n", E, Reason::none},
    {Problem::ownOutputOrBackup, "own_output_or_backup",
     "can't purge file (%s): a .NEW or .BAK file is its own purge output or backup.\n", E,
     Reason::none},
    {Problem::nameTooLong, "name_too_long",
     "can't purge file (%s): its name leaves no room for the backup's name.\n", E,
     Reason::none},
    {Problem::outputInUse, "output_in_use",
     "purge output file (%s) is in use by another maintenance run. no action.\n", E,
     Reason::none},
    {Problem::dryRunCannotCreate, "dry_run_cannot_create",
     "dry run: the purge would fail: can't create files in the directory of (%s).\n", E,
     Reason::after},
    {Problem::dryRunNameInTheWay, "dry_run_name_in_the_way",
     "dry run: the purge would fail: %s is in the way.\n", E, Reason::none},
    {Problem::dryRunOwnerNotGiven, "dry_run_owner_not_given",
     "dry run: the purge would fail: the purge output can't get the dupe file's owner.\n", E,
     Reason::none},
    {Problem::noMemoryForOutputBuffer, "no_memory_for_output_buffer",
     "unable to get memory (%lu bytes) for purge output buffer.\n", E, Reason::none},
    {Problem::oldHeaderWriteFailed, "old_header_write_failed",
     "\nerror writing old header record before purge\n", E, Reason::before},
    {Problem::recordWriteFailed, "record_write_failed",
     "\nerror writing non-purged record\n", E, Reason::before},
    {Problem::purgedHeaderWriteFailed, "purged_header_write_failed",
     "\nerror rewriting updated header record after purge\n", E, Reason::before},
    {Problem::ownerNotGiven, "owner_not_given",
     "\nerror giving the purge output file the dupe file's owner (%s)\n", E, Reason::before},
    {Problem::attributesNotGiven, "attributes_not_given",
     "\nerror giving the purge output file the dupe file's access list and attributes\n", E,
     Reason::before},
    {Problem::modeNotGiven, "mode_not_given",
     "\nerror giving the purge output file the dupe file's owner and permissions\n", E,
     Reason::before},
    {Problem::outputFlushFailed, "output_flush_failed",
     "\nerror flushing purge output file to disk\n", E, Reason::before},
    {Problem::dryRunNoRoom, "dry_run_no_room",
     "dry run: the purge would fail: %lu bytes free for %lu bytes of purge output and backup.\n",
     E, Reason::none},
    {Problem::backupFailed, "backup_failed",
     "\nerror making backup file (%s). dupe file left as it was.\n", E, Reason::before},
    {Problem::backupReplaced, "backup_replaced",
     "\nbackup file (%s) was replaced during the run. dupe file left as it was.\n", E,
     Reason::none},
    {Problem::backupStaysSecondName, "backup_stays_second_name",
     "backup file (%s) stays a second name of the dupe file until the program that holds the "
     "file closes it.\n", RUN_GOES_ON, Reason::before},
    {Problem::outputReplaced, "output_replaced",
     "\npurge output file (%s) was replaced during the run. dupe file left as it was.\n", E,
     Reason::none},
    {Problem::outputNotInPlace, "output_not_in_place",
     "\nerror putting purge output file (%s) in the dupe file's place. dupe file left as it "
     "was.\n", E, Reason::before},
    {Problem::oldFilePutBack, "old_file_put_back",
     "\nerror syncing the directory of (%s). old dupe file put back.\n", E, Reason::before},
    {Problem::backupGone, "backup_gone",
     "\nerror syncing the directory of (%s). the purged copy is in place, the old dupe file is "
     "no longer at backup file (%s).\n", E, Reason::before},
    {Problem::oldFileNotPutBack, "old_file_not_put_back",
     "\nerror syncing the directory of (%s). the purged copy is in place, the old dupe file is "
     "backup file (%s).\n", E, Reason::before},
    {Problem::openedDuringSwap, "opened_during_swap",
     "\ndupe file (%s) was opened by another program during the swap. old dupe file put back.\n",
     E, Reason::before},
    {Problem::openedAsReplaced, "opened_as_replaced",
     "\ndupe file (%s) was opened by another program as it was replaced. what that program "
     "writes now goes to the old file, which no name holds.\n", E, Reason::before},
    {Problem::openedNotPutBack, "opened_not_put_back",
     "\ndupe file (%s) was opened by another program during the swap, and the old dupe file "
     "could not be put back. what that program writes goes to backup file (%s).\n", E,
     Reason::before},
    {Problem::backupNotRenamed, "backup_not_renamed",
     "\nerror renaming backup file (%s) to (%s). the purged copy is in place.\n", E,
     Reason::before},
    {Problem::changedDuringRun, "changed_during_run",
     "\ndupe file (%s) changed during the run. no action.\n", E, Reason::before},
    {Problem::internalError, "internal_error",
     "\nrun stopped by an internal error (%s).\n", E, Reason::none},
    {Problem::removingOutput, "removing_output",
     "removing purge output file %s\n", RUN_GOES_ON, Reason::after},
    {Problem::sizesDisagree, "sizes_disagree",
     "\ncomputed file size (%lu) and space used (%lu) disagree! no action.\n", E, Reason::none},
    {Problem::surplusBytes, "surplus_bytes",
     "\nactual used file size (%lu) and directory file size (%lu) disagree!\n", RUN_GOES_ON,
     Reason::none},
    {Problem::truncationNotEnabled, "truncation_not_enabled",
     "truncation is not enabled. exit with no action.\n", EXIT_OK, Reason::none},
    {Problem::cannotReopenForTruncate, "cannot_reopen_for_truncate",
     // The original's text, missing blank included: scripts match it.
     "can't re-open filefor truncate.\n", E, Reason::after},
    {Problem::truncateFailed, "truncate_failed",
     "file truncate failed.\n", E, Reason::after},
    // Nothing more can reach the reader; the reason says why.
    {Problem::reportNotWritten, "report_not_written", "", E, Reason::before},
};
// clang-format on

constexpr bool inOrderOfTheEnum() {
  for (std::size_t i = 0; i < std::size(PROBLEMS); ++i) {
    if (static_cast<std::size_t>(PROBLEMS[i].id) != i) return false;
  }
  return true;
}
static_assert(inOrderOfTheEnum(), "PROBLEMS is indexed by Problem");

[[noreturn]] void misfit(const char* format) {
  throw std::logic_error(std::string("message values don't fit \"") + format + "\"");
}

}  // namespace

std::span<const ProblemRow> problemTable() { return PROBLEMS; }

const ProblemRow& problemRow(Problem id) { return PROBLEMS[static_cast<std::size_t>(id)]; }

std::string formatMessage(const char* format, MessageValues values,
                          const std::function<std::string(const std::string&)>& shown) {
  std::string out;
  const MessageValue* value = values.begin();
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') {
      out += *at;
      continue;
    }
    // The texts take plain conversions only; the length goes, since every
    // number is given as the widest of its kind.
    ++at;
    while (*at == 'l' || *at == 'h' || *at == 'z' || *at == 'j') ++at;
    const char conversion = *at;
    if (value == values.end() || conversion == '\0') misfit(format);
    const MessageValue& v = *value++;
    if (conversion == 's' && v.isText()) {
      out += shown(std::string(v.text()));
      continue;
    }
    char digits[24];
    const bool signedNumber = conversion == 'd' && !v.isText();
    if (!signedNumber && (conversion != 'u' || v.isText() || v.negative())) misfit(format);
    const std::to_chars_result written =
        signedNumber
            ? std::to_chars(digits, digits + sizeof digits, static_cast<long long>(v.number()))
            : std::to_chars(digits, digits + sizeof digits, v.number());
    out.append(digits, written.ptr);
  }
  if (value != values.end()) misfit(format);
  return out;
}

}  // namespace didurivu
