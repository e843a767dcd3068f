/* Holds a file open under Wine the way another Windows program would, until its
 * standard input ends:  hold_file.exe FILE HOW, where HOW is
 *   read      reading, sharing everything (a viewer)
 *   write     writing, sharing everything (the mail processor)
 *   nodelete  reading, not sharing deletion (a scanner): the name can't be replaced
 * It prints "held" once the file is open, or ends with status 1. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (strcmp(argv[2], "write") == 0) {
    access = GENERIC_WRITE;
  } else if (strcmp(argv[2], "nodelete") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (strcmp(argv[2], "read") != 0) {
    return 2;
  }
  HANDLE file =
      CreateFileA(argv[1], access, share, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  printf("held\n");
  fflush(stdout);
  char byte;
  while (fread(&byte, 1, 1, stdin) == 1) {
  }
  CloseHandle(file);
  return 0;
}
