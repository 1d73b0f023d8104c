// /dev/env commands 6 to 8: whole values, change sets and the whole list,
// each a record with the caller's buffer right behind it; and what a
// failed flash write leaves behind, for every command that changes flash.
#include "env_test.h"

using namespace envtest;

namespace {

// Over 900 characters, so this value cannot fit the 256-byte value field that `uboot_env_record`
// has (320 bytes, value at offset 64). Only a command that takes a caller-sized buffer can return
// it whole.
const std::string long_bootargs =
    "mem=42M console=ttyS0,115200n8 mtdparts=physmap-flash.0:256k(boot)ro,64k(env),"
    "2m(kernel),-(rootfs) " +
    std::string(900, 'x');

// The environment flash holds when each test starts, in this order. Its `ethaddr` is refused as
// read-only by the change commands, and list and order checks below start from these four entries.
const entries board_env = {
    {"bootargs", long_bootargs},
    {"bootcmd", "bootm"},
    {"serverip", "10.0.0.2"},
    {"ethaddr", "00:1c:27:4b:00:01"},
};

// A record and the buffer behind it as one piece of user memory that
// starts at an odd address; bytes past `mapped` fault.
template <typename Record> class request {
public:
    // Default for `mapped`: the constructor caps it at the record plus buffer, so by default every
    // byte is mapped.
    static constexpr std::size_t all = ~std::size_t(0);

    // `bytes_` holds one pad byte, then the record, then `buffer_size` bytes of '#'. Any '#' read
    // back shows a byte the driver did not write. For example, an 8-byte record with a 10-byte
    // buffer makes 19 bytes, 18 of them mapped.
    request(const Record &rec, std::size_t buffer_size, const std::string &buffer = "",
            std::size_t mapped = all)
        : bytes_(1 + sizeof(Record) + buffer_size, '#')
    {
        std::memcpy(start(), &rec, sizeof(rec));
        // At most `buffer_size` bytes are copied, so a shorter `buffer` leaves the rest as '#'.
        std::memcpy(start() + sizeof(rec), buffer.data(), std::min(buffer.size(), buffer_size));
        // Mapping fewer bytes than the record and buffer take makes the driver's access past
        // `mapped` fault. The EFAULT tests rely on this.
        hk::map_user(start(), std::min(mapped, bytes_.size() - 1));
    }
    // Each object unmaps the one range it mapped. Copies are deleted so that no second object
    // unmaps the same range.
    ~request() { hk::unmap_user(start()); }
    request(const request &) = delete;
    request &operator=(const request &) = delete;

    // The user address handed to the ioctl as its argument.
    unsigned long arg() { return reinterpret_cast<unsigned long>(start()); }
    // Copies the record out byte by byte, because it sits one byte past the vector's start and may
    // not be aligned.
    Record record()
    {
        Record rec;
        std::memcpy(&rec, start(), sizeof(rec));
        return rec;
    }
    // Returns every byte after the record, written or still '#'. Tests therefore see exactly how
    // far the driver wrote.
    std::string buffer()
    {
        return std::string(start() + sizeof(Record), bytes_.data() + bytes_.size());
    }

private:
    // Skips the pad byte, so the record starts one byte past the vector's data.
    char *start() { return bytes_.data() + 1; }
    std::vector<char> bytes_;
};

// The record is zero-filled, so a short key is NUL-padded. A key of 64 or more characters fills
// `rec.key` with no NUL, which the unterminated case uses. `size` is what the caller says its
// buffer holds.
uboot_env_value_record value_record(const std::string &key, std::uint32_t size)
{
    uboot_env_value_record rec{};
    std::memcpy(rec.key, key.data(), std::min(key.size(), sizeof(rec.key)));
    rec.size = size;
    return rec;
}

// Changes as the command takes them: key and value, each with its NUL.
std::string changes(const entries &list)
{
    // For example, {"a","1"},{"b",""} gives "a\0" "1\0" "b\0" "\0", 7 bytes. An empty value is the
    // form a delete takes in these tests.
    std::string out;
    for (const auto &[key, value] : list)
        out += key + '\0' + value + '\0';
    return out;
}

// Flash starts with `board_env`. `env()` reads the bound manager's list through host accessors,
// not through the driver's commands.
class Commands : public BoundDriver {
protected:
    block initial_flash() override { return make_block(strings(board_env)); }

    entries env()
    {
        uboot_env_manager *m = uenv_host_bound_manager();
        entries list;
        // Reads the list by index, in the manager's order, so tests can check both entries and
        // order.
        for (std::uint32_t i = 0; i < uenv_host_count(m); i++)
            list.emplace_back(uenv_host_key(m, i), uenv_host_value(m, i));
        return list;
    }

    // `ret` is the ioctl's result; `refused` is what the driver wrote back into the record's
    // second field.
    struct change_result {
        // cppcheck-suppress unusedStructMember ; read through the EXPECT macros
        long ret;
        std::uint32_t refused;
    };
    // refused stays 0xeeeeeeee when the driver hands nothing back.
    change_result change(const std::string &set, std::size_t size)
    {
        // `size` may differ from `set.size()`, so the record can claim more or fewer bytes than
        // the buffer behind it. 0xeeeeeeee is a sentinel that survives only when the driver leaves
        // the field alone.
        uboot_env_change_record rec{static_cast<std::uint32_t>(size), 0xeeeeeeee};
        request<uboot_env_change_record> req(rec, set.size(), set);
        long ret = ioctl(UENV_IOC_CHANGE, req.arg());
        // The driver must hand the size field back unchanged, whatever the outcome.
        EXPECT_EQ(size, req.record().size);
        return {ret, req.record().refused};
    }
    // The usual case: the record's size is exactly the bytes of the encoded changes.
    change_result change(const entries &list)
    {
        std::string set = changes(list);
        return change(set, set.size());
    }

    // A refusal changes nothing anywhere.
    void expect_unchanged(const entries &before)
    {
        // Checks the list, `g_env` and the flash block against `before`, and that no flash write
        // has happened since the fixture began.
        EXPECT_EQ(before, env());
        EXPECT_EQ(make_block(strings(before)), g_env());
        EXPECT_EQ(make_block(strings(before)), flash_block());
        EXPECT_EQ(0, flash_writes());
    }
};

TEST_F(Commands, GetValueReturnsTheWholeValueOrTheSizeItNeeds)
{
    // Value bytes plus its NUL.
    const std::uint32_t need = static_cast<std::uint32_t>(long_bootargs.size() + 1);

    // Both the record and the buffer claim one byte less than needed. The driver answers -ERANGE,
    // puts the needed size in the record and copies nothing.
    request<uboot_env_value_record> small(value_record("bootargs", need - 1), need - 1);
    EXPECT_EQ(-ERANGE, ioctl(UENV_IOC_GET_VALUE, small.arg()));
    EXPECT_EQ(need, small.record().size);
    EXPECT_EQ(std::string(need - 1, '#'), small.buffer()) << "nothing copied";

    // The buffer is one byte longer than the record claims. That extra byte must still be '#', so
    // the driver writes exactly `need` bytes.
    request<uboot_env_value_record> exact(value_record("bootargs", need), need + 1);
    ASSERT_EQ(0, ioctl(UENV_IOC_GET_VALUE, exact.arg()));
    EXPECT_EQ(need, exact.record().size);
    EXPECT_EQ(std::string("bootargs"), exact.record().key);
    EXPECT_EQ(long_bootargs + '\0' + '#', exact.buffer());

    // A missing key leaves the caller's size as it was.
    request<uboot_env_value_record> absent(value_record("nosuch", 16), 16);
    EXPECT_EQ(-ENOENT, ioctl(UENV_IOC_GET_VALUE, absent.arg()));
    EXPECT_EQ(16u, absent.record().size);
    // A 64-character key fills the key field with no NUL. The driver must refuse it before writing
    // anything into the buffer.
    request<uboot_env_value_record> unterminated(value_record(std::string(64, 'k'), 16), 16);
    EXPECT_EQ(-EINVAL, ioctl(UENV_IOC_GET_VALUE, unterminated.arg()));
    EXPECT_EQ(std::string(16, '#'), unterminated.buffer());
}

TEST_F(Commands, ListReturnsEveryStringOrTheSizeItNeeds)
{
    const std::string all = strings(board_env);
    const auto size = static_cast<std::uint32_t>(all.size());

    // The record claims one byte less than the strings take. The driver answers -ERANGE and
    // reports both the full size and the count of 4, and the buffer stays untouched.
    request<uboot_env_list_record> small(uboot_env_list_record{size - 1, 0}, size);
    EXPECT_EQ(-ERANGE, ioctl(UENV_IOC_LIST, small.arg()));
    EXPECT_EQ(size, small.record().size);
    EXPECT_EQ(4u, small.record().count);
    EXPECT_EQ(std::string(size, '#'), small.buffer());

    // The record claims exactly the strings' size, and one extra '#' byte follows. It must
    // survive, so the driver copies the strings only, no terminator beyond them.
    request<uboot_env_list_record> exact(uboot_env_list_record{size, 0}, size + 1);
    ASSERT_EQ(0, ioctl(UENV_IOC_LIST, exact.arg()));
    EXPECT_EQ(size, exact.record().size);
    EXPECT_EQ(4u, exact.record().count);
    EXPECT_EQ(all + '#', exact.buffer());
}

TEST_F(Commands, ChangeSetIsAppliedInOrderWithOneWrite)
{
    const std::string long_value(700, 'v');
    // Applied in order: `serverip` changes in place, `update_ip` and `identification` are
    // appended, deleting `serverip` removes it from the third place, and re-adding it puts it
    // last. `update_ip` and `bootargs` then change in place, and `device_type` is added and
    // deleted again. This gives the `expected` list below.
    const change_result applied = change({{"serverip", "10.0.0.3"},
                                          {"update_ip", "10.0.0.7"},
                                          {"identification", long_value},
                                          {"device_type", ""},      // absent: nothing
                                          {"serverip", ""},         // deleted
                                          {"serverip", "10.0.0.4"}, // then added at the end
                                          {"update_ip", "10.0.0.8"},
                                          {"bootargs", "console=ttyS0,115200n8"},
                                          {"device_type", "gateway"},
                                          {"device_type", ""}});
    ASSERT_EQ(0, applied.ret);
    // `UENV_REFUSED_NONE` (0xffffffff) must replace the 0xeeeeeeee sentinel.
    EXPECT_EQ(UENV_REFUSED_NONE, applied.refused) << "no answer: a module that ignored it";
    const entries expected = {
        {"bootargs", "console=ttyS0,115200n8"}, {"bootcmd", "bootm"},
        {"ethaddr", "00:1c:27:4b:00:01"},       {"update_ip", "10.0.0.8"},
        {"identification", long_value},         {"serverip", "10.0.0.4"},
    };
    EXPECT_EQ(expected, env());
    EXPECT_EQ(make_block(strings(expected)), g_env());
    EXPECT_EQ(make_block(strings(expected)), flash_block());
    // Ten changes cost two board calls, a notify first, and one flash write.
    ASSERT_EQ(2u, hk::board_calls().size());
    EXPECT_EQ(hk::board_call_kind::notify, hk::board_calls()[0].kind);
    EXPECT_EQ(1, flash_writes());

    // A set and a delete of the same key, a value set to itself, nothing
    // at all: the block stays as it is and is not written.
    hk::clear_board_calls();
    // `device_type` is absent, so setting and then deleting it nets to no change.
    EXPECT_EQ(0, change({{"device_type", "x"}, {"device_type", ""}}).ret);
    // `serverip` already holds 10.0.0.4.
    EXPECT_EQ(0, change({{"serverip", "10.0.0.4"}}).ret);
    // An empty set: size 0 and no bytes.
    EXPECT_EQ(0, change("", 0).ret);
    EXPECT_EQ(expected, env());
    EXPECT_TRUE(hk::board_calls().empty());

    // `update_ip` existed with 10.0.0.8. Set and then deleted, it leaves the list, so six entries
    // drop to five.
    EXPECT_EQ(0, change({{"update_ip", "10.0.0.9"}, {"update_ip", ""}}).ret);
    EXPECT_EQ(5u, env().size()) << "an existing key set and deleted is gone";
    EXPECT_EQ(1, flash_writes());
}

TEST_F(Commands, ChangeSetMustFitAndNamesTheChangeThatDidNot)
{
    // Adding `identification` with `fill` characters brings the strings to exactly
    // `UENV_STRINGS_MAX`, so `fill` + 1 is one byte over.
    const std::size_t used = strings(board_env).size();
    // "identification=" + its value + NUL takes the rest up to 4091 bytes.
    const std::size_t fill = UENV_STRINGS_MAX - used - std::string("identification=").size() - 1;
    const entries before = board_env;

    struct overflow {
        const char *what;
        entries set;
        std::uint32_t refused;
    } const overflows[] = {
        {"one byte too many", {{"identification", std::string(fill + 1, 'i')}}, 0},
        {"a huge value, a delete that does not make up for it",
         {{"serverip", "1"}, {"identification", std::string(fill + 100, 'i')}, {"serverip", ""}},
         1},
        {"only both together",
         {{"identification", std::string(fill - 5, 'i')}, {"update_ip", "10.0.0.7"}},
         1},
    };
    for (const overflow &o : overflows) {
        SCOPED_TRACE(o.what);
        hk::clear_log();
        change_result r = change(o.set);
        EXPECT_EQ(-ENOSPC, r.ret);
        EXPECT_EQ(o.refused, r.refused);
        // The log names the key of the change the driver reported as refused, picked by its index
        // in the set.
        EXPECT_NE(std::string::npos,
                  log_text().find("set " + o.set[o.refused].first + ": no room"));
        expect_unchanged(before);
    }

    // Too much on the way, room in the end: fine. Exactly full: written.
    ASSERT_EQ(0, change({{"identification", std::string(fill + 100, 'i')},
                         {"identification", std::string(fill, 'i')}})
                     .ret);
    block written = flash_block();
    EXPECT_EQ(make_block(strings(env())), written);
    // The data holds `UENV_STRINGS_MAX` + 1 bytes. The byte at `UENV_STRINGS_MAX` - 1 is the last
    // string's NUL and the final byte is the empty string that ends the list. The byte before them
    // is still part of the value.
    EXPECT_EQ(std::string(2, '\0'), data_of(written).substr(UENV_STRINGS_MAX - 1));
    EXPECT_NE('\0', data_of(written)[UENV_STRINGS_MAX - 2]);
}

TEST_F(Commands, MalformedOrForbiddenChangeSetsAreRefusedWhole)
{
    const std::string good = changes({{"serverip", "10.0.0.3"}});
    struct bad {
        const char *what;
        std::string set;
        std::size_t size;
        long ret;
        std::uint32_t refused;
    } const bads[] = {
        {"value without its NUL", good + std::string("bootargs\0x", 10), good.size() + 10, -EINVAL,
         1},
        {"key without its NUL", good + "bootargs", good.size() + 8, -EINVAL, 1},
        {"size that cuts the last change", good + good, good.size() * 2 - 1, -EINVAL, 1},
        {"size that runs past the changes", good + std::string(4, '\0'), good.size() + 4, -EINVAL,
         1},
        {"empty key", good + std::string("\0x\0", 3), good.size() + 3, -EINVAL, 1},
        {"key with '='", changes({{"serverip=1", "2"}}), 13, -EINVAL, 0},
        {"key of 64 characters", changes({{std::string(64, 'k'), "v"}}), 67, -EINVAL, 0},
        {"read-only key", good + changes({{"ethaddr", "02:00:00:00:00:02"}}), good.size() + 26,
         -EPERM, 1},
        {"absent read-only key", changes({{"nosuch", ""}}) + good, good.size() + 8, -EPERM, 0},
        {"more than a set may carry", good, UENV_CHANGES_MAX + 1, -E2BIG, 0xeeeeeeee},
    };
    // Each bad set must leave the environment exactly as flash held it, with nothing applied and
    // nothing written.
    for (const bad &b : bads) {
        SCOPED_TRACE(b.what);
        change_result r = change(b.set, b.size);
        EXPECT_EQ(b.ret, r.ret);
        EXPECT_EQ(b.refused, r.refused);
        expect_unchanged(board_env);
    }
    // Logged during the read-only case.
    EXPECT_NE(std::string::npos,
              log_text().find(warning("uboot_env_set", "set ethaddr not allowed!")));
}

TEST_F(Commands, UserMemoryAndFilePermissions)
{
    // A buffer that ends before the size it claims.
    const std::string set = changes({{"serverip", "10.0.0.3"}});
    uboot_env_change_record rec{static_cast<std::uint32_t>(set.size()), 0};
    // Only the record and the first 4 of the set's 18 bytes are mapped.
    request<uboot_env_change_record> short_change(rec, set.size(), set, sizeof(rec) + 4);
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_CHANGE, short_change.arg()));
    request<uboot_env_value_record> short_value(value_record("serverip", 64), 64, "",
                                                sizeof(uboot_env_value_record) + 8);
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_GET_VALUE, short_value.arg()));
    // 100 bytes mapped of a record claiming a 4096-byte buffer.
    request<uboot_env_list_record> short_list(uboot_env_list_record{4096, 0}, 4096, "", 100);
    EXPECT_EQ(-EFAULT, ioctl(UENV_IOC_LIST, short_list.arg()));
    for (unsigned int cmd : {UENV_IOC_GET_VALUE, UENV_IOC_CHANGE, UENV_IOC_LIST}) {
        EXPECT_EQ(-EFAULT, ioctl(cmd, 0)) << std::hex << cmd;
        // A null argument, and an argument 4 bytes before the end of user space, where each of
        // these records is 8 or 68 bytes long.
        EXPECT_EQ(-EFAULT, ioctl(cmd, hk::user_space_end - 4)) << std::hex << cmd;
    }
    EXPECT_EQ(0, flash_writes());

    // A file opened read-only may read values and the list, but may not change the environment.
    file *reader = nullptr;
    ASSERT_EQ(0, hk::open("env", &reader, hk::read_only));
    request<uboot_env_change_record> refused(rec, set.size(), set);
    EXPECT_EQ(-EBADF, hk::ioctl(reader, UENV_IOC_CHANGE, refused.arg()));
    request<uboot_env_value_record> value(value_record("serverip", 64), 64);
    EXPECT_EQ(0, hk::ioctl(reader, UENV_IOC_GET_VALUE, value.arg()));
    request<uboot_env_list_record> list(uboot_env_list_record{4096, 0}, 4096);
    EXPECT_EQ(0, hk::ioctl(reader, UENV_IOC_LIST, list.arg()));
    EXPECT_EQ(0, hk::close(reader));
    EXPECT_EQ(board_env, env());
}

TEST_F(Commands, OutOfMemoryAtAnyAllocationOfAChangeSetChangesNothing)
{
    const entries set = {
        {"serverip", ""}, {"update_ip", "10.0.0.7"}, {"bootargs", "console=ttyS0,9600"}};
    // Fails the first, second, third… allocation in turn until the change succeeds, so every
    // allocation point is tried once. Each failed round must leave everything as it was, and only
    // the final success writes flash.
    for (unsigned nth = 1;; nth++) {
        hk::fail_allocation(nth);
        change_result r = change(set);
        // Switched back off with 0 before the checks.
        hk::fail_allocation(0);
        if (r.ret == 0)
            break;
        ASSERT_EQ(-ENOMEM, r.ret) << "allocation " << nth;
        expect_unchanged(board_env);
    }
    EXPECT_EQ(1, flash_writes());
}

// Readers must see what the next boot will get: every changer leaves the
// list, g_env and flash as they were when its flash write fails, even on a
// NOR flash that erased the block before its program failed.
TEST_F(Commands, FailedFlashWriteChangesNothing)
{
    // A valid serial change (9600 baud, 7 data bits), so only the injected flash fault makes it
    // fail.
    uboot_serial_config cfg{};
    cfg.baud = 9600;
    cfg.data_bits = 7;
    user_memory<uboot_serial_config> serial(cfg);
    user_memory<uboot_env_record> set(record("serverip", "10.0.0.3"));
    const std::string set_changes = changes({{"serverip", "10.0.0.3"}, {"update_ip", "1"}});
    uboot_env_change_record rec{static_cast<std::uint32_t>(set_changes.size()), 0};
    request<uboot_env_change_record> change_set(rec, set_changes.size(), set_changes);

    struct changer {
        const char *what;
        unsigned int cmd;
        unsigned long arg;
    } const changers[] = {
        {"set", UENV_IOC_SET, set.arg()},
        {"serial console", UENV_IOC_SERIAL, serial.arg()},
        {"change set", UENV_IOC_CHANGE, change_set.arg()},
    };
    for (const changer &c : changers) {
        SCOPED_TRACE(c.what);
        hk::clear_log();
        // The first flash write fails with -EIO after the block was erased. The driver has to
        // write the old block back for flash to match again.
        hk::fail_flash_write(1, -EIO, hk::flash_fault::erased);
        EXPECT_EQ(-EIO, ioctl(c.cmd, c.arg));
        EXPECT_NE(
            std::string::npos,
            log_text().find(error("uboot_env_write", "Flash media checking write[2f000] failed!")));
        EXPECT_EQ(board_env, env());
        EXPECT_EQ(make_block(strings(board_env)), g_env());
        EXPECT_EQ(make_block(strings(board_env)), flash_block());
    }
    std::string writes, last_error;
    EXPECT_EQ(0, hk::sysfs_read(uenv_host_device(), "flash_writes", &writes));
    EXPECT_EQ(0, hk::sysfs_read(uenv_host_device(), "last_write_error", &last_error));
    // Three changers, each with one failed write and one write of the old block back, make six.
    EXPECT_EQ("6\n", writes) << "each failed write and the block written back";
    // -EIO reported as -5.
    EXPECT_EQ("-5\n", last_error);
}

// The probe's console rewrite as well: the environment stays as flash
// holds it, with its old console.
TEST_F(KernelTest, FailedFlashWriteOfTheConsoleRewriteAtProbeChangesNothing)
{
    // A console the probe rewrites, so loading tries one flash write, and that write is made to
    // fail.
    const block flash = make_block(strings({{"bootargs", "mem=42M console=ttyS1,9600"}}));
    put_flash_block(flash);
    hk::fail_flash_write(1, -EIO);
    // The failed rewrite fails neither the load nor the bind.
    ASSERT_EQ(0, init_module());
    ASSERT_TRUE(hk::bound(uenv_host_device()));
    uboot_env_manager *m = uenv_host_bound_manager();
    ASSERT_EQ(1u, uenv_host_count(m));
    EXPECT_STREQ("mem=42M console=ttyS1,9600", uenv_host_value(m, 0));
    EXPECT_EQ(flash, g_env());
    EXPECT_EQ(flash, flash_block());
    cleanup_module();
    // Unloading after the failed write frees every allocation.
    EXPECT_EQ(0u, hk::live_allocations());
}

} // namespace
