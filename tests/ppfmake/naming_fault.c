/* Preloaded into ppfmake by naming_check.sh: a signal arrives at the moment a name of the
 * unfinished patch is made or moved. NAMING_FAULT is "<call>:<signal>", the call one of
 * link (the nameless patch given a name), part (the named file created where no nameless one
 * can be had) or rename (moved into place); the signal is sent right after the call, to the
 * process itself, none for 0. With "part" the nameless file is refused, as on a file system
 * without it. */
#define _GNU_SOURCE
#pragma GCC diagnostic ignored "-Wpedantic"  /* dlsym gives functions as object pointers */
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The signal for `call`: 0 for none, -1 when NAMING_FAULT is about another call. */
static int Fault(const char* call) {
  const char* spec = getenv("NAMING_FAULT");
  const size_t n = strlen(call);
  if (spec == NULL || strncmp(spec, call, n) != 0 || spec[n] != ':') return -1;
  return atoi(spec + n + 1);
}

static void After(const char* call, const char* path) {
  const int signal_number = Fault(call);
  if (signal_number > 0 && path != NULL && strstr(path, ".ppf") != NULL)
    kill(getpid(), signal_number);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  int (*real)(int, const char*, int, const char*, int) =
      (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  const int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
  const int saved = errno;
  /* Only a name beside the patch counts, not the patch's own name. */
  if (rc == 0 && strstr(newpath, ".ppf.") != NULL) After("link", newpath);
  errno = saved;
  return rc;
}

int rename(const char* oldpath, const char* newpath) {
  int (*real)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int rc = real(oldpath, newpath);
  const int saved = errno;
  if (rc == 0) After("rename", newpath);
  errno = saved;
  return rc;
}

static int Open(const char* name, const char* path, int flags, mode_t mode) {
  int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
#ifdef O_TMPFILE
  if ((flags & O_TMPFILE) == O_TMPFILE && Fault("part") >= 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
#endif
  const int fd = real(path, flags, mode);
  const int saved = errno;
  if (fd >= 0 && (flags & O_CREAT) != 0 && strstr(path, ".ppf.") != NULL) After("part", path);
  errno = saved;
  return fd;
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  return Open("open64", path, flags, mode);
}
