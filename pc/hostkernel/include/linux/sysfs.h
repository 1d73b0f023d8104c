/*
 * Declares the sysfs objects a driver fills in: a named kobject, attributes with a name and mode,
 * and a named group holding a null-terminated attribute array, plus __ATTR to initialise a device
 * attribute.
 */
#ifndef HOSTKERNEL_LINUX_SYSFS_H
#define HOSTKERNEL_LINUX_SYSFS_H

#include <linux/types.h>

struct kobject {
	const char *name;
};

struct attribute {
	const char *name;
	unsigned short mode;
};

struct attribute_group {
	const char *name;
	struct attribute **attrs;
};

#define __ATTR(_name, _mode, _show, _store) \
	{ .attr = { .name = #_name, .mode = (_mode) }, .show = (_show), .store = (_store) }

#ifdef __cplusplus
extern "C" {
#endif
int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
#ifdef __cplusplus
}
#endif

#endif
