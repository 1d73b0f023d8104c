// Device model of the stand-in: the platform bus, misc devices and the files
// opened on them, and proc entries, each behaving as Linux 3.0 does.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Kernel headers last: their macros (min, __init, ...) would break the above.
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/poll.h>
#include <linux/miscdevice.h>
#include <linux/platform_device.h>
#include <linux/proc_fs.h>
#include <linux/device.h>
#include <linux/sysfs.h>

#include "hostkernel.h"
#include "internal.h"

namespace {

// ---- platform bus ----

std::recursive_mutex bus_mutex; // the driver core's device lock, for all devices
// Every registered platform device, in registration order; platform_device_register rejects a
// second entry with the same pointer, or with the same name and id.
std::vector<platform_device *> devices;
// Registered drivers, in registration order; the first whose name equals a device's name is the
// one probed for it on device registration and in bind.
std::vector<platform_driver *> drivers;
// One-shot injected errors, set by the fail_next_ functions and taken with std::exchange by the
// next register call, which then returns the error without registering anything.
int device_register_error, driver_register_error;

// A device binds to a driver only on exact equality of the device name and the driver name; the id
// plays no part.
bool matches(const platform_device *pdev, const platform_driver *drv)
{
    return std::strcmp(pdev->name, drv->driver.name) == 0;
}

// Recovers the platform_driver from the device_driver embedded in it that dev.driver points to, or
// returns null while the device is unbound.
platform_driver *driver_of(const platform_device *pdev)
{
    return pdev->dev.driver ? container_of(pdev->dev.driver, platform_driver, driver)
                            : nullptr;
}

// A failed probe leaves the device unbound and is not reported to whoever
// registered the device or the driver; the kernel only logs it.
int really_probe(platform_device *pdev, platform_driver *drv)
{
    // dev.driver is set before probe runs, so the driver's probe already sees the device as bound.
    // On failure both the binding and drvdata are cleared again. -ENODEV and -ENXIO are not
    // logged, because they mean the driver does not take the device.
    pdev->dev.driver = &drv->driver;
    int ret = drv->probe(pdev);
    if (ret) {
        pdev->dev.driver = nullptr;
        dev_set_drvdata(&pdev->dev, nullptr);
        if (ret != -ENODEV && ret != -ENXIO)
            printk("%s: probe of %s.%d failed with error %d\n", drv->driver.name,
                   pdev->name, pdev->id, ret);
    }
    return ret;
}

// Unbinding an unbound device does nothing. remove is optional, and drvdata is cleared only after
// remove, so remove can still read it.
void release_driver(platform_device *pdev)
{
    platform_driver *drv = driver_of(pdev);
    if (!drv)
        return;
    if (drv->remove)
        drv->remove(pdev);
    pdev->dev.driver = nullptr;
    dev_set_drvdata(&pdev->dev, nullptr);
}

// ---- sysfs ----

std::mutex sysfs_mutex;
// Each created attribute group, paired with the kobject it was created on; sysfs_read searches
// these pairs, and sysfs_remove_group drops every equal pair.
std::vector<std::pair<kobject *, const attribute_group *>> sysfs_groups;
int sysfs_create_error;

// ---- misc devices and files ----

constexpr int dynamic_minors = 64;
// Guards miscs, the dynamic minor bitmap and the misc register error. It stays held across a
// driver's open in hk::open.
std::mutex misc_mtx;
std::vector<miscdevice *> miscs;
// Slot i stands for minor dynamic_minors - i - 1, so slot 0 is minor 63 and dynamic minors are
// handed out from the highest down.
bool dynamic_minor_used[dynamic_minors];
int misc_register_error;
// A single inode shared by every misc file and passed to each open and release.
inode misc_inode;

// ---- proc ----

struct proc_file {
    // The entry handed to the driver. Its name points into path, so the proc_file must never move,
    // which std::list guarantees.
    proc_dir_entry entry;
    std::string path;
    // The number of handlers running on this entry right now; remove_proc_entry waits until it
    // reaches zero.
    int users = 0;
    // Set by remove_proc_entry. Lookups then skip the entry, so no new handler can start on it,
    // but it stays in the list until users drains.
    bool removing = false;
};
// proc_idle is notified under proc_mutex each time a users count drops.
std::mutex proc_mutex;
std::condition_variable proc_idle;
std::list<proc_file> proc_files;
// One-shot flag: the next proc_create_data returns null and clears it.
bool proc_create_fails;

// A proc write that arrives the moment its entry becomes visible.
struct {
    // Armed by write_proc_when_visible and disarmed by the matching proc_create_data, so each
    // arming produces at most one write.
    bool armed = false;
    std::string path;
    std::string text;
    // The return value of that write, read back through write_when_visible_result; it is reset to
    // 0 on arming.
    int result = 0;
} write_when_visible;

// The file a process has open on a proc entry.
struct proc_open_file {
    // The inode, dentry and file are linked so that the file's path leads through the dentry to an
    // inode whose i_private is the entry, which is where a proc handler looks for it. f_pos starts
    // at zero for every call.
    inode node{};
    dentry dir_entry{};
    file f{};

    proc_open_file(proc_dir_entry *entry, fmode_t mode)
    {
        node.i_private = entry;
        dir_entry.d_inode = &node;
        f.f_op = entry->proc_fops;
        f.f_mode = mode;
        f.f_path.dentry = &dir_entry;
    }
};

// The caller must hold proc_mutex. A path is unique among entries that are not being removed, so
// the first match is the only one.
proc_file *find_proc_locked(const std::string &path)
{
    for (proc_file &f : proc_files) {
        if (f.path == path && !f.removing)
            return &f;
    }
    return nullptr;
}

// Holds a proc file against removal while a handler runs, as pde_users does.
struct proc_use {
    // Null when no live entry had the path; the destructor then does nothing.
    proc_file *file = nullptr;

    explicit proc_use(const char *path)
    {
        std::lock_guard<std::mutex> lock(proc_mutex);
        file = find_proc_locked(path);
        if (file)
            file->users++;
    }
    ~proc_use()
    {
        if (!file)
            return;
        std::lock_guard<std::mutex> lock(proc_mutex);
        file->users--;
        // notify_all is used because remove_proc_entry may be waiting for this count to reach
        // zero.
        proc_idle.notify_all();
    }
    proc_use(const proc_use &) = delete;
    proc_use &operator=(const proc_use &) = delete;
};

} // namespace

extern "C" int platform_device_register(platform_device *pdev)
{
    // Probe and remove run with bus_mutex held. The lock is recursive, so a driver called from
    // them can still enter bus calls on the same thread.
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    if (int err = std::exchange(device_register_error, 0))
        return err;
    for (platform_device *d : devices) {
        // A duplicate is the same object, or another device with the same name and id: two "foo"
        // devices with id 0 give -EEXIST, while ids 0 and 1 both register.
        if (d == pdev || (!std::strcmp(d->name, pdev->name) && d->id == pdev->id))
            return -EEXIST;
    }
    devices.push_back(pdev);
    for (platform_driver *drv : drivers) {
        if (matches(pdev, drv)) {
            // A probe failure is not returned: the device stays registered and unbound, and
            // registration still returns 0.
            really_probe(pdev, drv);
            break;
        }
    }
    return 0;
}

extern "C" void platform_device_unregister(platform_device *pdev)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    auto it = std::find(devices.begin(), devices.end(), pdev);
    if (it == devices.end())
        return;
    // The driver's remove runs while the device is still listed. release runs last, because it may
    // free the device.
    release_driver(pdev);
    devices.erase(it);
    if (pdev->dev.release)
        pdev->dev.release(&pdev->dev);
    else
        printk("Device '%s.%d' does not have a release() function, it is broken "
               "and must be fixed.\n", pdev->name, pdev->id);
}

extern "C" int platform_driver_register(platform_driver *drv)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    if (int err = std::exchange(driver_register_error, 0))
        return err;
    // Registering the same driver object again gives -EBUSY. A different driver object with the
    // same name is accepted, and devices already bound stay with their first driver.
    if (std::find(drivers.begin(), drivers.end(), drv) != drivers.end())
        return -EBUSY;
    drivers.push_back(drv);
    for (platform_device *pdev : devices) {
        // Devices already bound to an earlier driver are skipped.
        if (!pdev->dev.driver && matches(pdev, drv))
            really_probe(pdev, drv);
    }
    return 0;
}

extern "C" void platform_driver_unregister(platform_driver *drv)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    // Every device bound to this driver is released before the driver leaves the list, so no
    // device is left pointing at it.
    for (platform_device *pdev : devices) {
        if (driver_of(pdev) == drv)
            release_driver(pdev);
    }
    drivers.erase(std::remove(drivers.begin(), drivers.end(), drv), drivers.end());
}

extern "C" int misc_register(miscdevice *misc)
{
    std::lock_guard<std::mutex> lock(misc_mtx);
    if (int err = std::exchange(misc_register_error, 0))
        return err;
    for (const miscdevice *m : miscs) {
        // A fixed minor that equals any registered minor gives -EBUSY. Dynamic requests skip that
        // test, since their minor is not chosen yet. Name clashes are checked for both kinds.
        if (m == misc || (misc->minor != MISC_DYNAMIC_MINOR && m->minor == misc->minor))
            return -EBUSY;
        if (!std::strcmp(m->name, misc->name))
            return -EEXIST; // the device node's name is taken
    }
    // The first free slot gives minor 63, the next 62, and so on; with all 64 slots taken the call
    // fails with -EBUSY. The chosen minor is written back into misc.
    if (misc->minor == MISC_DYNAMIC_MINOR) {
        int i = 0;
        while (i < dynamic_minors && dynamic_minor_used[i])
            i++;
        if (i == dynamic_minors)
            return -EBUSY;
        dynamic_minor_used[i] = true;
        misc->minor = dynamic_minors - i - 1;
    }
    miscs.push_back(misc);
    return 0;
}

extern "C" int misc_deregister(miscdevice *misc)
{
    std::lock_guard<std::mutex> lock(misc_mtx);
    auto it = std::find(miscs.begin(), miscs.end(), misc);
    if (it == miscs.end())
        return -EINVAL;
    miscs.erase(it);
    // Inverse of the mapping in misc_register: minor 63 gives slot 0. A minor outside the 64-slot
    // range leaves the bitmap alone.
    int i = dynamic_minors - misc->minor - 1;
    if (i >= 0 && i < dynamic_minors)
        dynamic_minor_used[i] = false;
    return 0;
}

extern "C" proc_dir_entry *proc_create_data(const char *name, mode_t mode,
                                            proc_dir_entry *parent,
                                            const file_operations *proc_fops, void *data)
{
    // A child's path is "parent/name": "foo" under "drv" becomes "drv/foo". Entries are keyed by
    // this string alone.
    std::string path = parent ? std::string(parent->name) + "/" + name : name;
    proc_dir_entry *entry;
    std::string racing_write;
    {
        std::lock_guard<std::mutex> lock(proc_mutex);
        // An injected failure and an existing live entry with this path both give null. The
        // injected failure is consumed even when the entry already existed.
        if (std::exchange(proc_create_fails, false) || find_proc_locked(path))
            return nullptr;
        proc_file &f = proc_files.emplace_back();
        f.path = path;
        f.entry.name = f.path.c_str();
        f.entry.mode = mode;
        f.entry.proc_fops = proc_fops;
        f.entry.data = data;
        entry = &f.entry;
        // The armed write is claimed inside the lock, so only one creation takes it. It is
        // performed only after unlocking, because proc_write takes proc_mutex itself.
        if (write_when_visible.armed && write_when_visible.path == path) {
            write_when_visible.armed = false;
            racing_write = write_when_visible.text;
        }
    }
    // Visible from here on: another process may write at once.
    if (!racing_write.empty()) {
        // The text is mapped as user memory for the length of the write, so the handler's
        // copy_from_user can read it.
        hk::map_user(racing_write.data(), racing_write.size());
        int result = hk::proc_write(path.c_str(), racing_write.data(), racing_write.size());
        hk::unmap_user(racing_write.data());
        std::lock_guard<std::mutex> lock(proc_mutex);
        write_when_visible.result = result;
    }
    return entry;
}

// Waits for running handlers, as the kernel does before the entry goes.
extern "C" void remove_proc_entry(const char *name, proc_dir_entry *parent)
{
    std::unique_lock<std::mutex> lock(proc_mutex);
    std::string path = parent ? std::string(parent->name) + "/" + name : name;
    proc_file *f = find_proc_locked(path);
    // An unknown name is logged and otherwise ignored.
    if (!f) {
        lock.unlock();
        printk("remove_proc_entry: name '%s'\n", path.c_str());
        return;
    }
    // Marking the entry first hides it from new proc_use holders. The wait releases proc_mutex, so
    // running handlers can finish and lower users.
    f->removing = true;
    proc_idle.wait(lock, [f] { return f->users == 0; });
    // The entry is erased by identity, because another entry with the same path may have been
    // created while this one waited.
    proc_files.remove_if([f](const proc_file &p) { return &p == f; });
}

extern "C" int sysfs_create_group(kobject *kobj, const attribute_group *grp)
{
    std::lock_guard<std::mutex> lock(sysfs_mutex);
    // One-shot injected error: it is cleared before being returned, and the group is not recorded.
    if (sysfs_create_error) {
        int err = sysfs_create_error;
        sysfs_create_error = 0;
        return err;
    }
    sysfs_groups.emplace_back(kobj, grp);
    return 0;
}

extern "C" void sysfs_remove_group(kobject *kobj, const attribute_group *grp)
{
    std::lock_guard<std::mutex> lock(sysfs_mutex);
    // Removes every pair equal to (kobj, grp); a group that was never created is ignored.
    sysfs_groups.erase(
        std::remove(sysfs_groups.begin(), sysfs_groups.end(), std::make_pair(kobj, grp)),
        sysfs_groups.end());
}

namespace hk {

void fail_next_platform_device_register(int err)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    device_register_error = err;
}

void fail_next_platform_driver_register(int err)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    driver_register_error = err;
}

void fail_next_misc_register(int err)
{
    std::lock_guard<std::mutex> lock(misc_mtx);
    misc_register_error = err;
}

void fail_next_proc_create()
{
    std::lock_guard<std::mutex> lock(proc_mutex);
    proc_create_fails = true;
}

bool bound(const platform_device *pdev)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    // A device counts as bound whenever dev.driver is set. really_probe sets it before probe runs,
    // so a call made inside probe already returns true.
    return pdev->dev.driver != nullptr;
}

void unbind(platform_device *pdev)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    release_driver(pdev);
}

int bind(platform_device *pdev)
{
    std::lock_guard<std::recursive_mutex> lock(bus_mutex);
    // Binding a device that is already bound gives -EBUSY rather than a rebind.
    if (pdev->dev.driver)
        return -EBUSY;
    for (platform_driver *drv : drivers) {
        // Only the first matching driver is tried and its probe result is returned, so -ENODEV
        // from probe looks the same as having no driver.
        if (matches(pdev, drv))
            return really_probe(pdev, drv);
    }
    return -ENODEV;
}

const miscdevice *find_misc(const char *name)
{
    std::lock_guard<std::mutex> lock(misc_mtx);
    for (const miscdevice *m : miscs) {
        if (!std::strcmp(m->name, name))
            return m;
    }
    return nullptr;
}

// misc_open: the device's fops replace the misc layer's, private_data names
// the misc device, and the driver's open runs under misc_mtx.
int open(const char *misc_name, file **out, open_mode mode)
{
    std::lock_guard<std::mutex> lock(misc_mtx);
    auto it = std::find_if(miscs.begin(), miscs.end(), [misc_name](const miscdevice *m) {
        return !std::strcmp(m->name, misc_name);
    });
    if (it == miscs.end())
        return -ENODEV;
    // After a successful open the caller owns the file, and close frees it.
    file *f = new file{};
    f->f_op = (*it)->fops;
    // read_only opens with FMODE_READ alone; read_write adds FMODE_WRITE.
    f->f_mode = mode == read_only ? FMODE_READ : FMODE_READ | FMODE_WRITE;
    // private_data names the misc device before the driver's open runs, and that open may replace
    // it.
    f->private_data = *it;
    // The owner's reference is taken before open and dropped again if open fails, so a failed open
    // leaves the count unchanged.
    if (f->f_op->owner)
        __atomic_add_fetch(&f->f_op->owner->refcount, 1, __ATOMIC_SEQ_CST);
    int ret = f->f_op->open ? f->f_op->open(&misc_inode, f) : 0;
    if (ret) {
        if (f->f_op->owner)
            __atomic_sub_fetch(&f->f_op->owner->refcount, 1, __ATOMIC_SEQ_CST);
        delete f;
        return ret;
    }
    *out = f;
    return 0;
}

long ioctl(file *f, unsigned int cmd, unsigned long arg)
{
    // A file without unlocked_ioctl gives -ENOTTY. Read and write without a method give -EINVAL.
    return f->f_op->unlocked_ioctl ? f->f_op->unlocked_ioctl(f, cmd, arg) : -ENOTTY;
}

long read(file *f, void *buf, std::size_t len)
{
    // f_pos lives in the file, so each read continues where the previous read or write stopped.
    return f->f_op->read ? f->f_op->read(f, static_cast<char *>(buf), len, &f->f_pos)
                         : -EINVAL;
}

long write(file *f, const void *buf, std::size_t len)
{
    return f->f_op->write
               ? f->f_op->write(f, static_cast<const char *>(buf), len, &f->f_pos)
               : -EINVAL;
}

unsigned int poll(file *f)
{
    // Without a poll method a file is always ready.
    constexpr unsigned int default_mask = 0x0001 | 0x0004 | 0x0040 | 0x0100;
    // The table is zeroed and lives only for the duration of the call.
    poll_table table{};
    return f->f_op->poll ? f->f_op->poll(f, &table) : default_mask;
}

int close(file *f)
{
    // release's return value is passed back, but the reference is dropped and the file freed
    // whatever it returns.
    int ret = f->f_op->release ? f->f_op->release(&misc_inode, f) : 0;
    if (f->f_op->owner)
        __atomic_sub_fetch(&f->f_op->owner->refcount, 1, __ATOMIC_SEQ_CST);
    delete f;
    return ret;
}

int module_refcount()
{
    // The count is read atomically, because files may be opened and closed on other threads.
    return __atomic_load_n(&THIS_MODULE->refcount, __ATOMIC_SEQ_CST);
}

bool proc_exists(const char *path)
{
    std::lock_guard<std::mutex> lock(proc_mutex);
    return find_proc_locked(path) != nullptr;
}

unsigned proc_mode(const char *path)
{
    std::lock_guard<std::mutex> lock(proc_mutex);
    proc_file *f = find_proc_locked(path);
    // An unknown path, or one being removed, gives mode 0.
    return f ? f->entry.mode : 0;
}

int proc_write(const char *path, const void *user_buf, unsigned long len)
{
    // While use is alive the entry cannot go away; remove_proc_entry blocks until this call
    // returns.
    proc_use use(path);
    if (!use.file)
        return -ENOENT;
    proc_open_file of(&use.file->entry, FMODE_WRITE);
    // A missing fops table or write method gives -EIO, while an unknown path gives -ENOENT.
    if (!of.f.f_op || !of.f.f_op->write)
        return -EIO;
    // The caller maps user_buf. A buffer that is not mapped reaches the handler as user memory
    // that faults.
    return static_cast<int>(
        of.f.f_op->write(&of.f, static_cast<const char *>(user_buf), len, &of.f.f_pos));
}

int proc_read(const char *path, std::string *out)
{
    proc_use use(path);
    if (!use.file)
        return -ENOENT;
    proc_open_file of(&use.file->entry, FMODE_READ);
    if (!of.f.f_op || !of.f.f_op->read)
        return -EIO;
    // One read call into a 4096-byte buffer mapped as user memory, so at most one page of output
    // is returned and no second call is made.
    std::vector<char> buf(4096);
    map_user(buf.data(), buf.size());
    long ret = of.f.f_op->read(&of.f, buf.data(), buf.size(), &of.f.f_pos);
    unmap_user(buf.data());
    // Only a positive count fills out; zero or an error leaves out as it was and is returned.
    if (ret > 0 && out)
        out->assign(buf.data(), static_cast<std::size_t>(ret));
    return static_cast<int>(ret);
}

void write_proc_when_visible(const char *path, const std::string &text)
{
    std::lock_guard<std::mutex> lock(proc_mutex);
    // Replaces any earlier arming; only the next creation of this exact path fires it.
    write_when_visible.armed = true;
    write_when_visible.path = path;
    write_when_visible.text = text;
    write_when_visible.result = 0;
}

int write_when_visible_result()
{
    std::lock_guard<std::mutex> lock(proc_mutex);
    return write_when_visible.result;
}

void fail_next_sysfs_create_group(int err)
{
    std::lock_guard<std::mutex> lock(sysfs_mutex);
    sysfs_create_error = err;
}

// As reading the attribute's file does: its show into a page.
int sysfs_read(platform_device *pdev, const char *name, std::string *out)
{
    device_attribute *found = nullptr;
    {
        std::lock_guard<std::mutex> lock(sysfs_mutex);
        for (const auto &[kobj, group] : sysfs_groups) {
            // Only groups created on this device's own kobject are searched. When a name appears
            // in several groups, the last match wins.
            for (attribute **attr = group->attrs; kobj == &pdev->dev.kobj && *attr; attr++) {
                if (!std::strcmp((*attr)->name, name))
                    found = container_of(*attr, device_attribute, attr);
            }
        }
    }
    if (!found)
        return -ENOENT;
    // show writes into a zeroed page and returns its length. A negative length is returned as the
    // error and leaves out unchanged.
    std::string page(4096, '\0');
    ssize_t len = found->show(&pdev->dev, found, page.data());
    if (len < 0)
        return static_cast<int>(len);
    out->assign(page.data(), static_cast<std::size_t>(len));
    return 0;
}

void reset_devices()
{
    bool leftovers;
    {
        // All four locks are held together, so the check and the clearing see one consistent
        // state.
        std::lock_guard<std::recursive_mutex> bus(bus_mutex);
        std::lock_guard<std::mutex> misc(misc_mtx);
        std::lock_guard<std::mutex> proc(proc_mutex);
        std::lock_guard<std::mutex> sysfs(sysfs_mutex);
        // Only injected failures are cleared here. Registrations are only checked, never dropped;
        // any that remain abort the process after the locks are released.
        leftovers = !devices.empty() || !drivers.empty() || !miscs.empty() || !proc_files.empty() ||
                    !sysfs_groups.empty();
        sysfs_create_error = 0;
        device_register_error = driver_register_error = misc_register_error = 0;
        proc_create_fails = false;
        write_when_visible.armed = false;
    }
    if (leftovers) {
        std::fprintf(stderr, "hostkernel: reset with devices still registered\n");
        std::abort();
    }
}

} // namespace hk
