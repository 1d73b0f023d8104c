/*
 * Declares kmalloc and kfree; kzalloc is kmalloc with __GFP_ZERO added to the flags, and kmemdup
 * is kmalloc followed by a copy that is skipped when allocation fails.
 */
#ifndef HOSTKERNEL_LINUX_SLAB_H
#define HOSTKERNEL_LINUX_SLAB_H

#include <linux/types.h>

#define GFP_KERNEL 0xd0u
#define GFP_ATOMIC 0x20u
#define __GFP_ZERO 0x8000u

#ifdef __cplusplus
extern "C" {
#endif
void *kmalloc(size_t size, unsigned int gfp);
void kfree(const void *p);
#ifdef __cplusplus
}
#endif

static inline void *kzalloc(size_t size, unsigned int gfp)
{
	return kmalloc(size, gfp | __GFP_ZERO);
}

static inline void *kmemdup(const void *src, size_t len, unsigned int gfp)
{
	void *p = kmalloc(len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

#endif
