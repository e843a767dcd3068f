// Every line a user sees, in one list, in the order a run can meet them, as
// e2fsck keeps its problems and pass headers in one table. A PROBLEM row is a
// message of the problem table: its stable JSON id, the exit status it ends the
// run with (or RUN_GOES_ON), where the system's reason stands beside it, and its
// text. A LINE row is the rest of the report, the banner to the final sizes,
// and standard error's two lines: a key and its text. Texts are printf-like
// (%[-][width][.precision][l](d|u|X|s) alone) and byte for byte what the tool
// has always printed; adding a message is adding a row here.
#ifndef DIDURIVU_REPORT_MESSAGES_H_
#define DIDURIVU_REPORT_MESSAGES_H_

// clang-format off
#define DIDURIVU_MESSAGES(PROBLEM, LINE) \
  /* At the start of every run, not of --help or --version. */ \
  LINE(banner, "banner", "ORV dupe file maintenance for ORV v1.31\n\n") \
  /* The original's text, kept word for word: no purge checks for duplicate areas. */ \
  LINE(usage, "usage", \
       "usage: DIDURIVU <dupefile> [list]|[truncate]|[purge]|[delete <area>...<area>]\n" \
       "       dupefile is the ORV duplicate checking file (didurivu.dat).\n" \
       "       list     displays each area record in the file even if status is ok.\n" \
       "       truncate is required (upper/lowercase) to enable truncation\n" \
       "       purge    drops records that have no dupe entries, that have blank\n" \
       "                areanames, or that duplicate previously defined areas.\n" \
       "       delete   removes areas from the dupe database. purge is implied.\n" \
       "example:\n" \
       "       DIDURIVU F:\\ORV\\DIDURIVU.DAT TRUNCATE\n" \
       "       DIDURIVU F:\\ORV\\DIDURIVU.DAT Purge list\n" \
       "       DIDURIVU F:\\ORV\\DIDURIVU.DAT delete comm tech sysop\n") \
  /* --help: the usage text, then this. */ \
  LINE(help, "help", \
       "options of this version, anywhere before delete:\n" \
       "       -n, --dry-run  shows what the run would do, and writes nothing.\n" \
       "       --json         writes the report as one JSON document instead.\n" \
       "       --restore      swaps the dupe file and its backup (NAME.BAK).\n" \
       "       -h, --help     shows this text.\n" \
       "       --version      shows the version.\n" \
       "       --             ends these options, so that a dupe file may begin with -.\n" \
       "the manual: man didurivu (installed), man -l doc/didurivu.1 (source tree)\n") \
  PROBLEM(unknownOption, "unknown_option", EXIT_ERROR, none, "unknown option (%s). no action.\n") \
  PROBLEM(restoreCombined, "restore_combined", EXIT_ERROR, none, \
          "--restore can't be combined with an option word. no action.\n") \
  PROBLEM(noMemoryForDeleteList, "no_memory_for_delete_list", EXIT_ERROR, none, \
          "unable to get memory for the delete list.\n") \
  LINE(version, "version", \
       "didurivu %s\n" \
       "Copyright (c) 2026 the didurivu maintainers\n" \
       "License MIT: <https://opensource.org/licenses/MIT>\n" \
       "This is free software: you are free to change and redistribute it.\n" \
       "There is NO WARRANTY, to the extent permitted by law.\n") \
  PROBLEM(strangersLink, "strangers_link", EXIT_ERROR, none, \
          "dupe file (%s) is reached through a link owned by another user. no action.\n") \
  PROBLEM(unsafeDirectory, "unsafe_directory", EXIT_ERROR, none, \
          "dupe file (%s) is reached through a directory (%s) that another user can change. no " \
          "action.\n") \
  PROBLEM(writableDirectory, "writable_directory", EXIT_ERROR, before, \
          "dupe file (%s) is in a directory that other users can write. run didurivu as the " \
          "directory's owner. no action.\n") \
  PROBLEM(restoreOwnBackup, "restore_own_backup", EXIT_ERROR, none, \
          "can't restore file (%s): a .NEW or .BAK file is its own backup.\n") \
  PROBLEM(notFound, "not_found", EXIT_ERROR, after, "bad find status for file (%s)\n") \
  PROBLEM(tooLarge, "too_large", EXIT_ERROR, none, \
          "file (%s) is %lu bytes, too large for a dupe file. no action.\n") \
  PROBLEM(shorterThanHeader, "shorter_than_header", EXIT_ERROR, none, \
          "\ndupe file (%s) is shorter than its header (%lu of 4102 bytes). damaged header, no " \
          "action.\n") \
  PROBLEM(cannotOpen, "cannot_open", EXIT_ERROR, after, "can't open file (%s)\n") \
  PROBLEM(inUse, "in_use", EXIT_ERROR, none, \
          "dupe file (%s) is in use by another maintenance run. no action.\n") \
  PROBLEM(lockedByProgram, "locked_by_program", EXIT_ERROR, none, \
          "dupe file (%s) is locked by another program. no action.\n") \
  PROBLEM(leased, "leased", EXIT_ERROR, before, \
          "dupe file (%s) is held under a lease by another program. no action.\n") \
  PROBLEM(cannotLock, "cannot_lock", EXIT_ERROR, after, "can't lock dupe file (%s). no action.\n") \
  PROBLEM(readFailed, "read_failed", EXIT_ERROR, before, \
          "\nerror reading file (%s). no action.\n") \
  /* A restore: what a dead one left, then its backup, looked up beside the file. */ \
  LINE(restoreFinishing, "restore_finishing", "finishing the interrupted restore of %s\n") \
  PROBLEM(backupNotFound, "backup_not_found", EXIT_ERROR, after, \
          "\nbackup file (%s) not found. no action.\n") \
  PROBLEM(backupNotRegular, "backup_not_regular", EXIT_ERROR, none, \
          "\nbackup file (%s) is not a regular file. no action.\n") \
  /* The header report. */ \
  LINE(headerVersion, "header_version", "version ................. %u\n") \
  LINE(headerSize, "header_size", "configured header size .. %u\n") \
  LINE(headerRecordSize, "header_record_size", "area record size ........ %u\n") \
  LINE(headerMaxAreas, "header_max_areas", "configured max areas .... %d\n") \
  LINE(headerAreaCount, "header_area_count", "area count .............. %u\n") \
  LINE(blank, "blank", "\n") \
  LINE(computedSize, "computed_size", "computed file size ...... %lu\n") \
  LINE(directorySize, "directory_size", "directory file size ..... %lu\n") \
  PROBLEM(foreignVersion, "foreign_version", EXIT_ERROR, none, \
          "\nversion %u database cannot be processed. %d expected.\n") \
  PROBLEM(tooManyAreas, "too_many_areas", EXIT_ERROR, none, \
          "\narea count %u is above the maximum of %d. damaged header, no action.\n") \
  PROBLEM(recordSizeTooSmall, "record_size_too_small", EXIT_ERROR, none, \
          "\narea record size %u is below the minimum of %u. damaged header, no action.\n") \
  PROBLEM(sizesMatch, "sizes_match", EXIT_OK, none, \
          "\ncomputed and actual sizes match. verify/truncate bypassed.\n") \
  PROBLEM(noMemoryForReadBuffer, "no_memory_for_read_buffer", EXIT_ERROR, none, \
          "unable to get memory (%lu bytes) for area record read buffer.\n") \
  /* A record as list shows it; without list a dot a record, a blank line at the end. */ \
  LINE(recordListed, "record_listed", "%4d %2.4X %-45s #recs:%-5d next:%-5d\n") \
  LINE(recordDone, "record_done", ".") \
  /* The file ends before the count does. */ \
  LINE(recordMissing, "record_missing", \
       "\nbad news! read of record %d failed after reading %lu bytes\n") \
  LINE(countOff, "count_off", "Let's just assume the header count was off and correct it.\n") \
  PROBLEM(backupSecondName, "backup_second_name", EXIT_ERROR, none, \
          "\nbackup file (%s) is a second name of the dupe file, not a backup. no action.\n") \
  PROBLEM(deadSwapFinished, "dead_swap_finished", RUN_GOES_ON, none, \
          "old dupe file (%s) of an interrupted purge kept as backup file (%s).\n") \
  PROBLEM(headerNotCorrected, "header_not_corrected", RUN_GOES_ON, before, \
          "can't open file (%s) for update. header not corrected.\n") \
  LINE(dryRunHeader, "dry_run_header", "dry run: header not rewritten.\n") \
  PROBLEM(headerRewriteFailed, "header_rewrite_failed", EXIT_ERROR, before, \
          "\nerror rewriting updated header record\n") \
  PROBLEM(openForWriting, "open_for_writing", EXIT_ERROR, none, \
          "dupe file (%s) is open for writing in another program. no action.\n") \
  PROBLEM(noMemoryForCheck, "no_memory_for_check", EXIT_ERROR, none, \
          "unable to get memory (%lu bytes) for the check of the file.\n") \
  PROBLEM(ownOutputOrBackup, "own_output_or_backup", EXIT_ERROR, none, \
          "can't purge file (%s): a .NEW or .BAK file is its own purge output or backup.\n") \
  PROBLEM(restoreInterrupted, "restore_interrupted", EXIT_ERROR, none, \
          "a restore of dupe file (%s) was interrupted. run didurivu --restore to finish it. no " \
          "action.\n") \
  PROBLEM(nameTooLong, "name_too_long", EXIT_ERROR, none, \
          "can't purge file (%s): its name leaves no room for the backup's name.\n") \
  PROBLEM(outputInUse, "output_in_use", EXIT_ERROR, none, \
          "purge output file (%s) is in use by another maintenance run. no action.\n") \
  PROBLEM(dryRunCannotCreate, "dry_run_cannot_create", EXIT_ERROR, after, \
          "dry run: the purge would fail: can't create files in the directory of (%s).\n") \
  PROBLEM(dryRunNameInTheWay, "dry_run_name_in_the_way", EXIT_ERROR, none, \
          "dry run: the purge would fail: %s is in the way.\n") \
  PROBLEM(dryRunOwnerNotGiven, "dry_run_owner_not_given", EXIT_ERROR, none, \
          "dry run: the purge would fail: the purge output can't get the dupe file's owner.\n") \
  PROBLEM(noMemoryForOutputBuffer, "no_memory_for_output_buffer", EXIT_ERROR, none, \
          "unable to get memory (%lu bytes) for purge output buffer.\n") \
  /* A purge's records. */ \
  LINE(recordMarked, "record_marked", "Marking record %d [%s] for deletion.\n") \
  LINE(recordKept, "record_kept", "      %4d %2.4X %-35s #recs:%-5d next:%-5d\n") \
  LINE(recordPurged, "record_purged", "purge %4d %2.4X %-35s #recs:%-5d next:%-5d\n") \
  PROBLEM(oldHeaderWriteFailed, "old_header_write_failed", EXIT_ERROR, before, \
          "\nerror writing old header record before purge\n") \
  PROBLEM(recordWriteFailed, "record_write_failed", EXIT_ERROR, before, \
          "\nerror writing non-purged record\n") \
  PROBLEM(purgedHeaderWriteFailed, "purged_header_write_failed", EXIT_ERROR, before, \
          "\nerror rewriting updated header record after purge\n") \
  PROBLEM(ownerNotGiven, "owner_not_given", EXIT_ERROR, before, \
          "\nerror giving the purge output file the dupe file's owner (%s)\n") \
  PROBLEM(attributesNotGiven, "attributes_not_given", EXIT_ERROR, before, \
          "\nerror giving the purge output file the dupe file's access list and attributes\n") \
  PROBLEM(modeNotGiven, "mode_not_given", EXIT_ERROR, before, \
          "\nerror giving the purge output file the dupe file's owner and permissions\n") \
  PROBLEM(outputFlushFailed, "output_flush_failed", EXIT_ERROR, before, \
          "\nerror flushing purge output file to disk\n") \
  LINE(tally, "tally", "\n%d records purged. %d records kept.\n") \
  PROBLEM(dryRunNoRoom, "dry_run_no_room", EXIT_ERROR, none, \
          "dry run: the purge would fail: %lu bytes free for %lu bytes of purge output and " \
          "backup.\n") \
  LINE(dryRunPurge, "dry_run_purge", \
       "dry run: no purge output (%s) written, no backup (%s) made, nothing renamed.\n") \
  /* A dry restore's checks, as a dry purge's. */ \
  PROBLEM(dryRestoreCannotCreate, "dry_restore_cannot_create", EXIT_ERROR, after, \
          "dry run: the restore would fail: can't create files in the directory of (%s).\n") \
  PROBLEM(dryRestoreNameInTheWay, "dry_restore_name_in_the_way", EXIT_ERROR, none, \
          "dry run: the restore would fail: %s is in the way.\n") \
  PROBLEM(dryRestoreOwnerNotGiven, "dry_restore_owner_not_given", EXIT_ERROR, none, \
          "dry run: the restore would fail: a copy can't get the owner of (%s).\n") \
  PROBLEM(dryRestoreNoRoom, "dry_restore_no_room", EXIT_ERROR, none, \
          "dry run: the restore would fail: %lu bytes free for %lu bytes of copies.\n") \
  /* The restore: the same lines whichever way the files change places. */ \
  LINE(restoring, "restoring", "restoring backup file (%s) as %s\n") \
  LINE(keeping, "keeping", "keeping %s as backup file (%s)\n") \
  LINE(copying, "copying", "copying backup file (%s) to %s\n") \
  LINE(dryRunRestore, "dry_run_restore", "dry run: nothing exchanged.\n") \
  PROBLEM(restoreCopyFailed, "restore_copy_failed", EXIT_ERROR, before, \
          "\nerror copying backup file (%s) to (%s). dupe file left as it was.\n") \
  PROBLEM(restoreExchangeFailed, "restore_exchange_failed", EXIT_ERROR, before, \
          "\nerror exchanging backup file (%s) and dupe file (%s). dupe file left as it " \
          "was.\n") \
  PROBLEM(restoreNotUndone, "restore_not_undone", EXIT_ERROR, before, \
          "\ndupe file (%s) changed during the run, and the exchange could not be undone. the " \
          "restored backup is in place, the old dupe file is backup file (%s).\n") \
  PROBLEM(restoreCopyNotSynced, "restore_copy_not_synced", EXIT_ERROR, before, \
          "\nerror syncing the directory of (%s). the copy of backup file (%s) is in place.\n") \
  /* The swap's two renames. */ \
  LINE(renaming, "renaming", "renaming %s to %s\n") \
  PROBLEM(backupFailed, "backup_failed", EXIT_ERROR, before, \
          "\nerror making backup file (%s). dupe file left as it was.\n") \
  PROBLEM(backupReplaced, "backup_replaced", EXIT_ERROR, none, \
          "\nbackup file (%s) was replaced during the run. dupe file left as it was.\n") \
  PROBLEM(backupStaysSecondName, "backup_stays_second_name", RUN_GOES_ON, before, \
          "backup file (%s) stays a second name of the dupe file until the program that holds " \
          "the file closes it.\n") \
  PROBLEM(outputReplaced, "output_replaced", EXIT_ERROR, none, \
          "\npurge output file (%s) was replaced during the run. dupe file left as it was.\n") \
  PROBLEM(outputNotInPlace, "output_not_in_place", EXIT_ERROR, before, \
          "\nerror putting purge output file (%s) in the dupe file's place. dupe file left as " \
          "it was.\n") \
  PROBLEM(oldFilePutBack, "old_file_put_back", EXIT_ERROR, before, \
          "\nerror syncing the directory of (%s). old dupe file put back.\n") \
  PROBLEM(backupGone, "backup_gone", EXIT_ERROR, before, \
          "\nerror syncing the directory of (%s). the purged copy is in place, the old dupe " \
          "file is no longer at backup file (%s).\n") \
  PROBLEM(oldFileNotPutBack, "old_file_not_put_back", EXIT_ERROR, before, \
          "\nerror syncing the directory of (%s). the purged copy is in place, the old dupe " \
          "file is backup file (%s).\n") \
  PROBLEM(openedDuringSwap, "opened_during_swap", EXIT_ERROR, before, \
          "\ndupe file (%s) was opened by another program during the swap. old dupe file put " \
          "back.\n") \
  PROBLEM(openedAsReplaced, "opened_as_replaced", EXIT_ERROR, before, \
          "\ndupe file (%s) was opened by another program as it was replaced. what that " \
          "program writes now goes to the old file, which no name holds.\n") \
  PROBLEM(openedNotPutBack, "opened_not_put_back", EXIT_ERROR, before, \
          "\ndupe file (%s) was opened by another program during the swap, and the old dupe " \
          "file could not be put back. what that program writes goes to backup file (%s).\n") \
  PROBLEM(backupNotRenamed, "backup_not_renamed", EXIT_ERROR, before, \
          "\nerror renaming backup file (%s) to (%s). the purged copy is in place.\n") \
  /* The same steps of a restore's copy, where the files can't change places in one. */ \
  PROBLEM(restoredCopyReplaced, "restored_copy_replaced", EXIT_ERROR, none, \
          "\nrestored copy (%s) was replaced during the run. dupe file left as it was.\n") \
  PROBLEM(restoredCopyNotInPlace, "restored_copy_not_in_place", EXIT_ERROR, before, \
          "\nerror putting restored copy (%s) in the dupe file's place. dupe file left as it " \
          "was.\n") \
  PROBLEM(restoreBackupGone, "restore_backup_gone", EXIT_ERROR, before, \
          "\nerror syncing the directory of (%s). the restored backup is in place, the old dupe " \
          "file is no longer at backup file (%s).\n") \
  PROBLEM(restoreOldFileNotPutBack, "restore_old_file_not_put_back", EXIT_ERROR, before, \
          "\nerror syncing the directory of (%s). the restored backup is in place, the old dupe " \
          "file is backup file (%s).\n") \
  PROBLEM(restoreBackupNotRenamed, "restore_backup_not_renamed", EXIT_ERROR, before, \
          "\nerror renaming backup file (%s) to (%s). the restored backup is in place.\n") \
  PROBLEM(changedDuringRun, "changed_during_run", EXIT_ERROR, before, \
          "\ndupe file (%s) changed during the run. no action.\n") \
  PROBLEM(internalError, "internal_error", EXIT_ERROR, none, \
          "\nrun stopped by an internal error (%s).\n") \
  PROBLEM(removingOutput, "removing_output", RUN_GOES_ON, after, \
          "removing purge output file %s\n") \
  PROBLEM(removingRestoredCopy, "removing_restored_copy", RUN_GOES_ON, after, \
          "removing restored copy %s\n") \
  /* The final sizes, after a blank line: all three with list, else the used size alone. */ \
  LINE(usedSize, "used_size", "actual used file size ... %lu\n") \
  PROBLEM(sizesDisagree, "sizes_disagree", EXIT_ERROR, none, \
          "\ncomputed file size (%lu) and space used (%lu) disagree! no action.\n") \
  PROBLEM(surplusBytes, "surplus_bytes", RUN_GOES_ON, none, \
          "\nactual used file size (%lu) and directory file size (%lu) disagree!\n") \
  PROBLEM(truncationNotEnabled, "truncation_not_enabled", EXIT_OK, none, \
          "truncation is not enabled. exit with no action.\n") \
  LINE(dryRunTruncation, "dry_run_truncation", \
       "dry run: file (%s) would be truncated from %lu to %lu\n") \
  /* The original's text, missing blank included: scripts match it. */ \
  PROBLEM(cannotReopenForTruncate, "cannot_reopen_for_truncate", EXIT_ERROR, after, \
          "can't re-open filefor truncate.\n") \
  PROBLEM(truncateFailed, "truncate_failed", EXIT_ERROR, after, "file truncate failed.\n") \
  LINE(truncated, "truncated", "file (%s) truncated from %lu to %lu\n") \
  /* Nothing more can reach the reader; the reason says why. */ \
  PROBLEM(reportNotWritten, "report_not_written", EXIT_ERROR, before, "") \
  /* On standard error: a failed call's reason; a delete word that named no area. */ \
  LINE(reason, "reason", "didurivu: %s: %s\n") \
  LINE(noAreaNamed, "no_area_named", "didurivu: %s: no area is named (%s)\n")

// clang-format on

#endif  // DIDURIVU_REPORT_MESSAGES_H_
