/* Stand-in: the kernel's errno values are the uapi ones, and its own. */
#ifndef HOSTKERNEL_LINUX_ERRNO_H
#define HOSTKERNEL_LINUX_ERRNO_H
#include_next <linux/errno.h>
#define ERESTARTSYS	512
#endif
