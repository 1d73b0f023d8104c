/*
 * Declares the driver-model structures a driver touches: a device with its bound driver, drvdata
 * and release hook, a driver's name and owner, and a sysfs attribute with show and store
 * callbacks. The drvdata accessors read and write the field directly.
 */
#ifndef HOSTKERNEL_LINUX_DEVICE_H
#define HOSTKERNEL_LINUX_DEVICE_H

#include <linux/types.h>
#include <linux/sysfs.h>

struct module;

struct device_driver {
	const char *name;
	struct module *owner;
};

struct device {
	struct kobject kobj;
	struct device *parent;
	void *platform_data;
	struct device_driver *driver;	/* the bound driver, or NULL */
	void *driver_data;
	void (*release)(struct device *dev);
};

struct device_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr,
			 const char *buf, size_t count);
};

static inline void *dev_get_drvdata(const struct device *dev)
{
	return dev->driver_data;
}

static inline int dev_set_drvdata(struct device *dev, void *data)
{
	dev->driver_data = data;
	return 0;
}

#endif
