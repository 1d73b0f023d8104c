// /dev/env: the five commands, the command-word checks, faults in user
// memory, the plain file operations, and files that outlive their device.
#include "env_test.h"

using namespace envtest;

namespace {

// `keys()` lists the environment through the driver's own commands: COUNT, then KEY_AT for each
// index.
class Device : public BoundDriver {
protected:
    std::vector<std::string> keys()
    {
        user_memory<std::uint32_t> count;
        EXPECT_EQ(0, ioctl(UENV_IOC_COUNT, count.arg()));
        std::vector<std::string> result;
        for (std::uint32_t i = 0; i < count.value; i++) {
            user_memory<uboot_env_index_record> rec;
            rec.value.index = i;
            EXPECT_EQ(0, ioctl(UENV_IOC_KEY_AT, rec.arg()));
            // KEY_AT must hand the index back unchanged.
            EXPECT_EQ(i, rec.value.index);
            // A key may fill all `UENV_KEY_LEN` bytes with no NUL, hence `strnlen`.
            result.emplace_back(rec.value.key, strnlen(rec.value.key, UENV_KEY_LEN));
        }
        return result;
    }
};

// Every program already built sends these words and records: the header's
// macros must keep producing them, whatever is added beside them.
TEST(Abi, CommandWordsAndRecordsNeverChange)
{
    // These follow the Linux ioctl encoding: direction bits, then the record size, type 'E' (0x45)
    // and the number. For example, 0xC1404501 is read and write, 0x140 = 320 bytes =
    // sizeof(uboot_env_record), command 1. COUNT is read-only and 4 bytes, and SERIAL is
    // write-only and 16 bytes.
    EXPECT_EQ(0xC1404501u, UENV_IOC_GET);
    EXPECT_EQ(0x41404502u, UENV_IOC_SET);
    EXPECT_EQ(0x80044503u, UENV_IOC_COUNT);
    EXPECT_EQ(0xC0444504u, UENV_IOC_KEY_AT);
    EXPECT_EQ(0x40104505u, UENV_IOC_SERIAL);
    EXPECT_EQ(0xC0444506u, UENV_IOC_GET_VALUE);
    EXPECT_EQ(0xC0084507u, UENV_IOC_CHANGE);
    EXPECT_EQ(0xC0084508u, UENV_IOC_LIST);

    // 320 bytes with the value at 64 leaves a 256-byte value field. 68 = a 4-byte index and a
    // 64-byte key.
    EXPECT_EQ(320u, sizeof(uboot_env_record));
    EXPECT_EQ(64u, offsetof(uboot_env_record, value));
    EXPECT_EQ(68u, sizeof(uboot_env_index_record));
    EXPECT_EQ(4u, offsetof(uboot_env_index_record, key));
    EXPECT_EQ(16u, sizeof(uboot_serial_config));
    EXPECT_EQ(8u, offsetof(uboot_serial_config, data_bits));
    EXPECT_EQ(10u, offsetof(uboot_serial_config, parity));
    EXPECT_EQ(11u, offsetof(uboot_serial_config, flow));
    EXPECT_EQ(12u, offsetof(uboot_serial_config, port));
    EXPECT_EQ(68u, sizeof(uboot_env_value_record));
    EXPECT_EQ(64u, offsetof(uboot_env_value_record, size));
    EXPECT_EQ(8u, sizeof(uboot_env_change_record));
    EXPECT_EQ(4u, offsetof(uboot_env_change_record, refused));
    EXPECT_EQ(0xffffffffu, UENV_REFUSED_NONE);
    EXPECT_EQ(8u, sizeof(uboot_env_list_record));
    EXPECT_EQ(4u, offsetof(uboot_env_list_record, count));
}

TEST_F(Device, OpenRecordsTheManagerForProcLookups)
{
    file *second = nullptr;
    ASSERT_EQ(0, hk::open("env", &second));
    EXPECT_EQ(info("Open Kelmora uboot env"), hk::log());
    // The handle that proc lookups use is the manager bound to the device.
    EXPECT_EQ(uenv_host_bound_manager(), uenv_host_uhandle());
    // The module is held once for each open file: the fixture's `env` and `second`.
    EXPECT_EQ(2, hk::module_refcount());
    EXPECT_EQ(0, hk::close(second));
}

TEST_F(Device, GetReturnsTheCallersRecordWithTheValueFilledIn)
{
    uboot_env_record sent = record("bootcmd");
    // '#' after the value shows whether GET writes more than the value and its NUL.
    std::memset(sent.value, '#', sizeof(sent.value));
    user_memory<uboot_env_record> rec(sent);
    ASSERT_EQ(0, ioctl(UENV_IOC_GET, rec.arg()));
    // Only the first six bytes, "bootm" and its NUL, may differ. The comparison covers all 320
    // bytes, key and leftover '#' included.
    uboot_env_record expected = sent;
    std::memcpy(expected.value, "bootm", 6);
    EXPECT_EQ(0, std::memcmp(&expected, &rec.value, sizeof(expected)));

    user_memory<uboot_env_record> absent(record("nosuch", "untouched"));
    EXPECT_EQ(-ENOENT, ioctl(UENV_IOC_GET, absent.arg()));
    // A missing key leaves the record as the caller sent it.
    EXPECT_EQ("untouched", value_of(absent.value));
}

TEST_F(Device, SetChangesFlashAndRefusesReadOnlyKeys)
{
    user_memory<uboot_env_record> rec(record("serverip", "10.0.0.3"));
    ASSERT_EQ(0, ioctl(UENV_IOC_SET, rec.arg()));
    // One SET costs one flash write.
    EXPECT_EQ(1, flash_writes());

    user_memory<uboot_env_record> ethaddr(record("ethaddr", "02:00:00:00:00:02"));
    EXPECT_EQ(-EPERM, ioctl(UENV_IOC_SET, ethaddr.arg()));
    // The refusal logs a warning from the setter and then an error from the ioctl handler, and
    // writes nothing.
    EXPECT_NE(std::string::npos,
              log_text().find(warning("uboot_env_set", "set ethaddr not allowed!") +
                              error("uboot_env_fops_ioctl", "set ethaddr failed!")));
    EXPECT_EQ(1, flash_writes());
}

TEST_F(Device, CountKeyAtAndGetListTheWholeEnvironment)
{
    EXPECT_EQ((std::vector<std::string>{"bootargs", "bootcmd", "serverip", "ethaddr"}), keys());

    user_memory<uboot_env_record> add(record("update_ip", "10.0.0.7"));
    ASSERT_EQ(0, ioctl(UENV_IOC_SET, add.arg()));
    user_memory<uboot_env_record> del(record("serverip", ""));
    ASSERT_EQ(0, ioctl(UENV_IOC_SET, del.arg()));
    // Deleting `serverip` moves `ethaddr` up, and the new key goes last.
    EXPECT_EQ((std::vector<std::string>{"bootargs", "bootcmd", "ethaddr", "update_ip"}), keys());
}

TEST_F(Device, KeyAtClearsTheRecordAfterTheKey)
{
    uboot_env_index_record sent{};
    // Every byte starts as '#', so any byte KEY_AT leaves alone would show.
    std::memset(&sent, '#', sizeof(sent));
    sent.index = 1;
    user_memory<uboot_env_index_record> rec(sent);
    ASSERT_EQ(0, ioctl(UENV_IOC_KEY_AT, rec.arg()));
    // Zero-initialised after "bootcmd", so the driver must clear the rest of the key field.
    char expected[UENV_KEY_LEN] = "bootcmd";
    EXPECT_EQ(0, std::memcmp(expected, rec.value.key, sizeof(expected)));
}

TEST_F(Device, KeyAtBeyondTheListFailsAndReleasesTheDevice)
{
    // 4 is one past the last index, and 0xffffffff is the largest index.
    for (std::uint32_t index : {4u, 0xffffffffu}) {
        user_memory<uboot_env_index_record> rec;
        rec.value.index = index;
        EXPECT_EQ(-ENOENT, ioctl(UENV_IOC_KEY_AT, rec.arg())) << index;
    }
    EXPECT_EQ(4u, keys().size()); // would hang if the semaphore were kept
}

TEST_F(Device, CommandWordChecks)
{
    user_memory<uboot_env_record> rec(record("bootcmd"));
    // Type 'F' is not this driver's, so -EINVAL is returned with nothing logged.
    EXPECT_EQ(-EINVAL, ioctl(_IOWR('F', 1, uboot_env_record), rec.arg()));
    EXPECT_EQ("", hk::log());
    // Only type and number count: 0x4501 is a get as well.
    EXPECT_EQ(0, ioctl(0x4501, rec.arg()));
    // Same word as `UENV_IOC_GET`.
    EXPECT_EQ(0, ioctl(_IOWR('E', 1, uboot_env_record), rec.arg()));

    // Numbers 0, 9 and 0xff are outside 1 to 8 for type 'E'. Each gets -ENOTTY and a single red
    // ERROR line naming the word in hex.
    for (unsigned int cmd : {0x4500u, 0x4509u, 0xc14045ffu}) {
        hk::clear_log();
        EXPECT_EQ(-ENOTTY, ioctl(cmd, rec.arg()));
        char text[64];
        std::snprintf(text, sizeof(text), "ioctl cmd[0x%x] not support!\033[m", cmd);
        EXPECT_EQ("\033[0;31m[K] ERROR|ubootenv/kel_ubootenv|uboot_env_fops_ioctl|N: " +
                      std::string(text),
                  log_text());
    }
}

TEST_F(Device, FaultingUserMemoryFailsEveryCommandWithoutChanges)
{
    // Each argument one byte short of its mapping.
    user_memory<uboot_env_record> get(record("bootcmd"), sizeof(uboot_env_record) - 1);
    user_memory<uboot_env_record> set(record("serverip", "10.0.0.3"),
                                      sizeof(uboot_env_record) - 1);
    user_memory<std::uint32_t> count(0, sizeof(std::uint32_t) - 1);
    user_memory<uboot_env_index_record> key_at({}, sizeof(uboot_env_index_record) - 1);
    uboot_serial_config cfg{};
    cfg.baud = 115200;
    cfg.data_bits = 8;
    user_memory<uboot_serial_config> serial(cfg, sizeof(cfg) - 1);
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_GET, get.arg()));
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_SET, set.arg()));
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_COUNT, count.arg()));
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_KEY_AT, key_at.arg())); // the answer does not fit
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_SERIAL, serial.arg()));

    // Unmapped, and a range that runs past the end of user space.
    for (unsigned long arg : {0ul, static_cast<unsigned long>(hk::user_space_end - 8)}) {
        for (unsigned int cmd :
             {UENV_IOC_GET, UENV_IOC_SET, UENV_IOC_COUNT, UENV_IOC_KEY_AT, UENV_IOC_SERIAL})
            EXPECT_EQ(-EFAULT, ioctl(cmd, arg)) << std::hex << cmd << " " << arg;
    }
    // No command logs, writes flash or changes the list when user memory faults.
    EXPECT_EQ(0, flash_writes());
    EXPECT_EQ("", hk::log());
    EXPECT_EQ(4u, keys().size());
}

// A node readable by all, for monitoring, must not let anyone change flash.
TEST_F(Device, ChangesNeedAFileOpenedForWriting)
{
    file *reader = nullptr;
    ASSERT_EQ(0, hk::open("env", &reader, hk::read_only));
    user_memory<uboot_env_record> set(record("bootargs", "init=/bin/sh"));
    // SET and SERIAL need write access, even with valid records.
    EXPECT_EQ(-EBADF, hk::ioctl(reader, UENV_IOC_SET, set.arg()));
    uboot_serial_config cfg{};
    cfg.baud = 9600;
    cfg.data_bits = 8;
    user_memory<uboot_serial_config> serial(cfg);
    EXPECT_EQ(-EBADF, hk::ioctl(reader, UENV_IOC_SERIAL, serial.arg()));
    EXPECT_EQ(0, flash_writes());

    user_memory<uboot_env_record> get(record("bootargs"));
    EXPECT_EQ(0, hk::ioctl(reader, UENV_IOC_GET, get.arg()));
    EXPECT_EQ("mem=42M console=ttyS0,115200n8", value_of(get.value));
    user_memory<std::uint32_t> count;
    EXPECT_EQ(0, hk::ioctl(reader, UENV_IOC_COUNT, count.arg()));
    user_memory<uboot_env_index_record> key_at;
    EXPECT_EQ(0, hk::ioctl(reader, UENV_IOC_KEY_AT, key_at.arg()));
    // KEY_AT's index is 0 here, which gives the first key.
    EXPECT_STREQ("bootargs", key_at.value.key);
    EXPECT_EQ(0, hk::close(reader));

    // The same record through the fixture's read-write file succeeds.
    EXPECT_EQ(0, ioctl(UENV_IOC_SET, set.arg())); // opened read-write
}

TEST_F(Device, ReadWriteAndPoll)
{
    char buf[16] = "hello";
    // Read yields no bytes.
    EXPECT_EQ(0, hk::read(env, buf, sizeof(buf)));
    EXPECT_EQ(-EINVAL, hk::write(env, buf, 5)); // a writer must not retry for ever
    // Poll reports no events.
    EXPECT_EQ(0u, hk::poll(env));
}

TEST_F(Device, FileOpenedBeforeUnbindIsFencedOff)
{
    // Unbinding while the fixture's file is still open.
    hk::unbind(uenv_host_device());
    EXPECT_EQ(nullptr, uenv_host_uhandle());
    user_memory<uboot_env_record> rec(record("bootcmd"));
    // The open file now gets -ENODEV for each command.
    EXPECT_EQ(-ENODEV, ioctl(UENV_IOC_GET, rec.arg()));
    EXPECT_EQ(-ENODEV, ioctl(UENV_IOC_SET, rec.arg()));
    EXPECT_EQ(1u, hk::live_allocations()) << "the open file holds the manager";
    // Closing the last file frees the manager.
    EXPECT_EQ(0, hk::close(env));
    env = nullptr;
    EXPECT_EQ(0u, hk::live_allocations());
}

} // namespace
