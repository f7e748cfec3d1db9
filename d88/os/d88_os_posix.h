// What the POSIX file code (d88_os_posix.cpp) takes from Linux's own facilities where
// the build has them (d88_os_linux.cpp, in a Linux build that is not generic), and
// otherwise from the portable fallbacks beside the calls in d88_os_posix.cpp.
#ifndef D88_OS_POSIX_H
#define D88_OS_POSIX_H

#include <sys/types.h>
#include <unistd.h>

#include "d88_os.h"

namespace d88::os::posix {

// A file descriptor.
struct FdTraits {
    using type = int;
    static int none() { return -1; }
    static bool close(int fd) { return ::close(fd) == 0; }
};
using Fd = Owned<FdTraits>;

// A new file without a name in the directory dir, open for writing with mode, or -1
// with errno; EOPNOTSUPP where neither the system nor the file system has them.
int open_unnamed(int dir, mode_t mode);

// Gives the unnamed file fd the name name in dir; false with errno (EEXIST where the
// name is taken).
bool link_unnamed(int fd, int dir, const char* name);

// Gives fd the extended attributes of the file name in dir that are carried over
// (user. and the access ACL); true where the system has none.
bool copy_attributes(int fd, int dir, const char* name);

// A folder name in dir (a link followed; with _nofollow, a link refused) opened to
// look names up in: a descriptor for openat and the like, or -1 with errno.
int open_search(int dir, const char* name);
int open_search_nofollow(int dir, const char* name);

// Renames from to to in dir unless to exists: false with errno (EEXIST where it does).
bool rename_noreplace(int dir, const char* from, const char* to);

// The portable way to that: a link under the new name, then the old one removed; on a
// file system without hard links, a rename once the name is found free.
bool link_then_unlink(int dir, const char* from, const char* to);

}  // namespace d88::os::posix

#endif  // D88_OS_POSIX_H
