#!/usr/bin/python3
"""An SMB client that plays the mail processor on a share, one command a line
on standard input, "ok" or "error: WHY" a line on standard output:

  open NAME rw|r [denywrite] [oplock]   open NAME (only one file at a time)
  write OFFSET HEX                      write the bytes at OFFSET
  lock OFFSET LENGTH                    take an exclusive byte-range lock
  close                                 close the file
  quit                                  end

The port is the first argument. It answers no oplock break: a client that
holds an oplock and doesn't answer its break holds the file up."""
import sys

from impacket import smb3structs as s
from impacket.smbconnection import SMBConnection


def lockRange(smb, tree, opened, lock):
    """SMB3.lock, whose packing of the locks Python 3 breaks."""
    packet = smb.SMB_PACKET()
    packet["Command"] = s.SMB2_LOCK
    packet["TreeID"] = tree
    request = s.SMB2Lock()
    request["FileID"] = opened
    request["LockCount"] = 1
    request["LockSequence"] = 0
    request["Locks"] = lock.getData()
    packet["Data"] = request
    answer = smb.recvSMB(smb.sendSMB(packet))
    if not answer.isValidAnswer(0):
        raise RuntimeError("lock refused: 0x%x" % answer["Status"])


def main():
    connection = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=int(sys.argv[1]))
    connection.login("guest", "")
    tree = connection.connectTree("share")
    smb = connection.getSMBServer()
    opened = None
    for line in sys.stdin:
        words = line.split()
        try:
            if words[0] == "open":
                access = s.FILE_READ_DATA | (s.FILE_WRITE_DATA if words[2] == "rw" else 0)
                share = s.FILE_SHARE_READ | (0 if "denywrite" in words else s.FILE_SHARE_WRITE)
                oplock = s.SMB2_OPLOCK_LEVEL_BATCH if "oplock" in words else s.SMB2_OPLOCK_LEVEL_NONE
                opened = smb.create(tree, words[1], access, share, s.FILE_NON_DIRECTORY_FILE,
                                    s.FILE_OPEN, 0, oplockLevel=oplock)
            elif words[0] == "write":
                connection.writeFile(tree, opened, bytes.fromhex(words[2]), int(words[1]))
            elif words[0] == "lock":
                lock = s.SMB2_LOCK_ELEMENT()
                lock["Offset"] = int(words[1])
                lock["Length"] = int(words[2])
                lock["Flags"] = s.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | s.SMB2_LOCKFLAG_FAIL_IMMEDIATELY
                lockRange(smb, tree, opened, lock)
            elif words[0] == "close":
                connection.closeFile(tree, opened)
                opened = None
            elif words[0] == "quit":
                print("ok", flush=True)
                return
            print("ok", flush=True)
        except Exception as error:  # the test reads why
            print("error: %s" % error, flush=True)


if __name__ == "__main__":
    main()
