/*
 * Defines the compiler annotations that kernel code uses: address-space markers that only the
 * sparse checker sees, attribute shorthands, branch hints, and once-access macros built on GCC
 * builtins.
 */
#ifndef HOSTKERNEL_LINUX_COMPILER_H
#define HOSTKERNEL_LINUX_COMPILER_H

#ifdef __CHECKER__
# define __user __attribute__((noderef, address_space(1)))
# define __force __attribute__((force))
#else
# define __user
# define __force
#endif
#define __used __attribute__((__used__))
#define __maybe_unused __attribute__((__unused__))
#define __must_check __attribute__((__warn_unused_result__))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)
#define ACCESS_ONCE(x) (*(volatile __typeof__(x) *)&(x))
/* Atomic on the host, so that ThreadSanitizer sees what the kernel's are. */
#define READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, val) __atomic_store_n(&(x), (val), __ATOMIC_RELAXED)

#endif
