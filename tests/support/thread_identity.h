// Changes who the calling thread is and what it may call, for tests that run
// as root but need a call made as a user without root's file overrides, or
// on a system whose filter refuses a call. Only the calling thread
// changes (the raw system calls: the C library's wrappers change every
// thread of the process), and the threads it starts from then on inherit
// it, so a service started on such a thread works entirely as that user.
// There is no way back: run it on a thread of its own.
#pragma once

#include <sys/types.h>

#include <initializer_list>

namespace test_support {

// Drops the capabilities (CAP_FOWNER, ...) from the calling thread's
// effective and permitted sets. False, with errno, when it cannot.
bool drop_thread_capabilities(std::initializer_list<int> capabilities);

// Makes the calling thread the user and group, with no supplementary
// groups. False, with errno, when it cannot.
bool become_thread_user(uid_t uid, gid_t gid);

// Makes the system call `number` answer -1 with `error` on the calling
// thread, through a seccomp filter, as the filters of some containers and
// sandboxes (or an old kernel) answer it. False, with errno, when it cannot.
bool refuse_thread_syscall(long number, int error);

}  // namespace test_support
