/*
 * Applies each identity or filter change through raw system calls rather than the C library's
 * wrappers, so only the calling thread is affected.
 */
#include "tests/support/thread_identity.h"

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

namespace test_support {

bool drop_thread_capabilities(std::initializer_list<int> capabilities) {
  // Version 3 of the capability interface spreads each set over two 32-bit words, and capget fills
  // them so that only the named bits are cleared.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : capabilities) {
    // The word index is cap / 32 and the bit is cap % 32: capability 33 clears bit 1 of data[1].
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].permitted &= ~(1u << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

bool become_thread_user(uid_t uid, gid_t gid) {
  // Groups and gid change first, because once the uid is no longer root those calls would fail.
  return ::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, gid, gid, gid) == 0 &&
         ::syscall(SYS_setresuid, uid, uid, uid) == 0;
}

bool refuse_thread_syscall(long number, int error) {
  // Loads the call number; on a match the jump falls through to the errno return, otherwise it
  // skips one statement to allow.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // The no-new-privileges flag lets seccomp accept the filter without CAP_SYS_ADMIN.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace test_support
