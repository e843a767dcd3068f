/* Preloaded into didurivu by the end-to-end tests to make one kind of call fail
 * the way a full or failing disk makes it fail, where no resource limit can:
 *   DIDURIVU_FAIL      the call to fail: write, pwrite, fsync, close or link
 *   DIDURIVU_FAIL_ON   only for files whose name ends so (default: any file)
 *   DIDURIVU_FAIL_ERRNO  the error number to fail with (default: EIO)
 * Every other call goes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static int failing(const char* call, const char* name) {
  const char* which = getenv("DIDURIVU_FAIL");
  if (which == NULL || strcmp(which, call) != 0) return 0;
  const char* suffix = getenv("DIDURIVU_FAIL_ON");
  if (suffix == NULL || *suffix == '\0') return 1;
  size_t n = strlen(name), m = strlen(suffix);
  return n >= m && strcmp(name + n - m, suffix) == 0;
}

static int failingFd(const char* call, int fd) {
  char link[64], name[4096];
  if (getenv("DIDURIVU_FAIL") == NULL || fd <= 2) return 0;
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, name, sizeof name - 1);
  if (n < 0) return 0;
  name[n] = '\0';
  return failing(call, name);
}

static int failWith(void) {
  const char* number = getenv("DIDURIVU_FAIL_ERRNO");
  errno = number != NULL ? atoi(number) : EIO;
  return -1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t write(int fd, const void* buffer, size_t size) {
  if (failingFd("write", fd)) return failWith();
  return NEXT(write)(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  if (failingFd("pwrite", fd)) return failWith();
  return NEXT(pwrite)(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off_t offset) {
  if (failingFd("pwrite", fd)) return failWith();
  return NEXT(pwrite64)(fd, buffer, size, offset);
}

int fsync(int fd) {
  if (failingFd("fsync", fd)) return failWith();
  return NEXT(fsync)(fd);
}

int close(int fd) {
  int fail = failingFd("close", fd);
  int result = NEXT(close)(fd);
  return fail ? failWith() : result;
}

int link(const char* from, const char* to) {
  if (failing("link", to)) return failWith();
  return NEXT(link)(from, to);
}
