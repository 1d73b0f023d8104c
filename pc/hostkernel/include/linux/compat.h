#ifndef HOSTKERNEL_LINUX_COMPAT_H
#define HOSTKERNEL_LINUX_COMPAT_H
/* The host builds have no 32-bit callers: CONFIG_COMPAT is not set. */
#endif
