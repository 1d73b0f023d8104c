// The entry store: look-ups, the permitted keys, changes and their
// write-back to flash, and what a failure leaves behind.
#include "env_test.h"

using namespace envtest;

namespace {

// Order matters to the tests: "serverip2" comes before "serverip", so a key matched by prefix
// would hit the wrong entry, and index 3 is "serverip", the entry the later tests change or erase.
const entries board_env = {
    {"bootargs", "mem=42M console=ttyS0,115200n8"},
    {"bootcmd", "bootm"},
    {"serverip2", "10.0.0.9"},
    {"serverip", "10.0.0.2"},
    {"ethaddr", "00:1c:27:4b:00:01"},
};

class Store : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        load(board_env);
        // Clearing the log after loading means each test sees only the messages its own calls
        // produce.
        hk::clear_log();
    }

    int set(const std::string &key, const std::string &value)
    {
        uboot_env_record rec = record(key, value);
        return uenv_host_set(m, &rec);
    }

    // What a successful set must leave: list, g_env and flash agree.
    void expect_written(const entries &env)
    {
        EXPECT_EQ(env, list());
        block written = make_block(strings(env));
        EXPECT_EQ(written, g_env());
        EXPECT_EQ(written, flash_block());
    }

    // Refusals must leave the list as loaded, leave g_env equal to a default block as it was
    // before any write, and make no board call, so no notify and no flash write.
    void expect_untouched()
    {
        EXPECT_EQ(board_env, list());
        EXPECT_EQ(block{}, g_env());
        EXPECT_TRUE(hk::board_calls().empty());
    }
};

TEST_F(Store, GetFindsReadOnlyKeysToo)
{
    uboot_env_record rec = record("bootcmd");
    EXPECT_EQ(0, uenv_host_get(m, &rec));
    EXPECT_EQ("bootm", value_of(rec));
}

// A miss returns -ENOENT, logs at info level and leaves the record's value field as the caller
// filled it.
TEST_F(Store, GetOfAnAbsentKeyLeavesTheRecord)
{
    uboot_env_record rec = record("nosuch", "as sent");
    EXPECT_EQ(-ENOENT, uenv_host_get(m, &rec));
    EXPECT_EQ("as sent", value_of(rec));
    EXPECT_EQ(info("Cannot find keyword nosuch "), hk::log());
}

// "server" is a prefix of both server keys and still finds nothing; setting "serverip" must not
// touch "serverip2".
TEST_F(Store, KeysMatchWhole)
{
    uboot_env_record rec = record("server");
    EXPECT_EQ(-ENOENT, uenv_host_get(m, &rec));
    rec = record("serverip");
    EXPECT_EQ(0, uenv_host_get(m, &rec));
    EXPECT_EQ("10.0.0.2", value_of(rec));

    ASSERT_EQ(0, set("serverip", "10.0.0.3"));
    entries env = board_env;
    env[3].second = "10.0.0.3"; // "serverip2" is another key
    EXPECT_EQ(env, list());
}

// The 300-byte flash value is cut to the 256-byte field with no terminator; the '?' fill shows
// every byte of the field was overwritten.
TEST_F(Store, LongValuesFromFlashArriveCutWithoutTerminator)
{
    uenv_host_manager_delete(m);
    load(entries{{"long", std::string(300, 'x')}});
    uboot_env_record rec = record("long", "");
    std::memset(rec.value, '?', sizeof(rec.value));
    EXPECT_EQ(0, uenv_host_get(m, &rec));
    EXPECT_EQ(std::string(256, 'x'), std::string(rec.value, sizeof(rec.value)));
}

// Refusal covers read-only keys such as "ethaddr", a longer name ("serverip2") and a prefix
// ("server"); only the five listed keys are accepted.
TEST_F(Store, OnlyFivePermittedKeysCanBeSet)
{
    EXPECT_EQ(-EPERM, set("ethaddr", "02:00:00:00:00:02"));
    EXPECT_EQ(warning("uboot_env_set", "set ethaddr not allowed!"), log_text());
    EXPECT_EQ(-EPERM, set("serverip2", "x"));
    EXPECT_EQ(-EPERM, set("server", "x"));
    expect_untouched();

    for (const char *key : {"serverip", "bootargs", "device_type", "identification",
                            "update_ip"})
        EXPECT_EQ(0, set(key, "v")) << key;
}

// A successful change sends event 8 with the flash device first, then one whole-block write of
// 4096 bytes at offset 0x2f000, and the entry stays where it was.
TEST_F(Store, ChangeKeepsThePositionAndWritesOnceAfterEvent8)
{
    ASSERT_EQ(0, set("bootargs", "mem=42M console=ttyS0,9600n8"));
    entries env = board_env;
    env[0].second = "mem=42M console=ttyS0,9600n8";
    expect_written(env);

    std::vector<hk::board_call> calls = hk::board_calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(hk::board_call_kind::notify, calls[0].kind);
    EXPECT_EQ(8u, calls[0].event);
    EXPECT_NE(nullptr, calls[0].data); // the flash device
    EXPECT_EQ(hk::board_call_kind::write, calls[1].kind);
    EXPECT_EQ(0x2f000u, calls[1].offset);
    EXPECT_EQ(4096u, calls[1].len);
}

TEST_F(Store, NewKeysAreAppended)
{
    ASSERT_EQ(0, set("update_ip", "10.0.0.7"));
    entries env = board_env;
    env.emplace_back("update_ip", "10.0.0.7");
    expect_written(env);
    EXPECT_EQ(6u, uenv_host_count(m));
}

// An empty value on a key that is absent adds it with an empty value; only an existing key is
// deleted by an empty value.
TEST_F(Store, NewKeyWithEmptyValueIsStoredEmpty)
{
    ASSERT_EQ(0, set("identification", ""));
    entries env = board_env;
    env.emplace_back("identification", "");
    expect_written(env);
}

// Erasing index 3 removes "serverip", so the count drops from 5 to 4.
TEST_F(Store, EmptyValueDeletes)
{
    ASSERT_EQ(0, set("serverip", ""));
    entries env = board_env;
    env.erase(env.begin() + 3);
    expect_written(env);
    EXPECT_EQ(4u, uenv_host_count(m));
}

// A value that fills the whole field with no terminator is stored as exactly 256 characters.
TEST_F(Store, InputIsCutToItsFields)
{
    uboot_env_record rec = record("device_type", std::string(256, 'd'));
    ASSERT_EQ(0, uenv_host_set(m, &rec));
    EXPECT_EQ(std::string(256, 'd'), list().back().second);
}

TEST_F(Store, UnterminatedKeyIsNeverReadPastItsField)
{
    // 64 key characters, then the value field: messages show the key alone.
    uboot_env_record rec = record(std::string(64, 'k'), "VALUE");
    // Both the refusal and the miss log the 64 key characters alone, so neither reads on into the
    // value field.
    EXPECT_EQ(-EPERM, uenv_host_set(m, &rec));
    EXPECT_EQ(-ENOENT, uenv_host_get(m, &rec));
    std::string log = hk::log();
    EXPECT_NE(std::string::npos, log.find("set " + std::string(64, 'k') + " not allowed!"));
    EXPECT_NE(std::string::npos, log.find("Cannot find keyword " + std::string(64, 'k') + " "));
    EXPECT_EQ(std::string::npos, log.find("VALUE"));
}

TEST_F(Store, OutOfMemoryAtAnyAllocationChangesNothing)
{
    struct change {
        const char *key, *value;
    };
    // A change, a new key and a deletion; each allocates differently.
    for (change c : {change{"serverip", "10.9.9.9"}, change{"update_ip", "10.0.0.7"},
                     change{"serverip", ""}}) {
        // The nth allocation of the set fails; nth grows until a set succeeds, so every allocation
        // the change makes is failed once, and each failed attempt must return -ENOMEM and leave
        // nothing changed.
        for (unsigned nth = 1;; nth++) {
            hk::fail_allocation(nth);
            int ret = set(c.key, c.value);
            // Failure injection is turned off before the checks, so the checks themselves cannot
            // be failed.
            hk::fail_allocation(0);
            if (ret == 0)
                break;
            ASSERT_EQ(-ENOMEM, ret) << c.key << " allocation " << nth;
            expect_untouched();
        }
        // Back to the starting point for the next change.
        uenv_host_manager_delete(m);
        // Resetting the hooks, zeroing g_env and reloading give each change the same starting
        // point as SetUp.
        hk::reset();
        std::memset(uenv_host_g_env(), 0, UENV_HOST_BLOCK_SIZE);
        load(board_env);
    }
}

// What readers see must be what the next boot gets: the change is undone,
// and a NOR flash that erased before its program failed gets the block in
// use back. A short write is a failed one.
TEST_F(Store, FailedFlashWriteIsReportedAndChangesNothing)
{
    // g_env and flash both start with the block in use, so a restore can be checked byte for byte.
    const block in_use = make_block(strings(board_env));
    std::memcpy(uenv_host_g_env(), in_use.data(), in_use.size());
    put_flash_block(in_use);
    hk::fail_flash_write(1, -EIO, hk::flash_fault::erased);
    EXPECT_EQ(-EIO, set("serverip", "10.0.0.3"));
    EXPECT_EQ(error("uboot_env_write", "Flash media checking write[2f000] failed!") +
                  warning("uboot_env_write", "the previous environment is back in flash"),
              log_text());
    EXPECT_EQ(board_env, list());
    EXPECT_EQ(in_use, g_env());
    EXPECT_EQ(in_use, flash_block());
    const std::vector<hk::board_call> calls = hk::board_calls();
    // Two writes: the failed one, and the one that puts the previous block back after the erase.
    EXPECT_EQ(2, std::count_if(calls.begin(), calls.end(), [](const hk::board_call &call) {
                  return call.kind == hk::board_call_kind::write;
              }));

    // A write that returns 0 bytes must also give -EIO and leave list and flash as they were.
    hk::fail_flash_write(1, 0, hk::flash_fault::short_write);
    EXPECT_EQ(-EIO, set("serverip", "10.0.0.3"));
    EXPECT_EQ(board_env, list());
    EXPECT_EQ(in_use, flash_block());

    hk::clear_board_calls();
    // After both failures a normal set still succeeds and writes, so no failure leaves the store
    // stuck.
    EXPECT_EQ(0, set("serverip", "10.0.0.3"));
    entries env = board_env;
    env[3].second = "10.0.0.3";
    expect_written(env);
}

TEST_F(Store, MissingFlashDeviceFailsTheWrite)
{
    // Without a flash device the set fails before any board call, not even the notify.
    hk::remove_flash();
    EXPECT_EQ(-ENODEV, set("serverip", "10.0.0.3"));
    EXPECT_TRUE(hk::board_calls().empty());
}

TEST_F(Store, UnchangedBlockIsNotRewritten)
{
    ASSERT_EQ(0, set("serverip", "10.0.0.3"));
    hk::clear_board_calls();
    // The same value again yields a block equal to the one in flash, so nothing is sent.
    EXPECT_EQ(0, set("serverip", "10.0.0.3"));
    EXPECT_TRUE(hk::board_calls().empty());
    // Back and forth differs from what flash holds at each step.
    EXPECT_EQ(0, set("serverip", "10.0.0.2"));
    // Two calls: the notify and the write.
    EXPECT_EQ(2u, hk::board_calls().size());
}

class FullStore : public Store {
protected:
    // Pads the environment so that exactly `room` data bytes stay free.
    void leave_room(std::size_t room)
    {
        std::size_t used = strings(board_env).size();
        // The pad entry takes "pad=", its value and one NUL; with room 10 the value is ten bytes
        // shorter than what would fill the data area.
        std::string pad(data_size - used - room - std::string("pad=").size() - 1, 'p');
        entries env = board_env;
        env.emplace_back("pad", pad);
        uenv_host_manager_delete(m);
        load(env);
        hk::clear_log();
    }
};

TEST_F(FullStore, SetThatNoLongerFitsIsRefusedBeforeAnythingChanges)
{
    leave_room(10);
    entries before = list();
    // The new key does not fit, so the store, g_env and flash stay as they were.
    EXPECT_EQ(-ENOSPC, set("update_ip", "12345678")); // 10 + 8 + 2 > 10
    EXPECT_EQ(before, list());
    EXPECT_EQ(block{}, g_env());
    EXPECT_TRUE(hk::board_calls().empty());
    EXPECT_NE(std::string::npos, hk::log().find("set update_ip: no room"));
}

// U-Boot and fw_printenv stop at the first empty string: a block whose
// strings reach its last byte has none, and fw_printenv rejects it.
TEST_F(FullStore, SetMustLeaveTheEmptyStringThatEndsTheEnvironment)
{
    leave_room(10);
    entries before = list();
    // Growing the value by 10 uses all 10 free bytes and leaves none for the empty string that
    // ends the environment, so the set is refused; the message reports the bytes needed against a
    // limit one short of them.
    EXPECT_EQ(-ENOSPC, set("serverip", "10.0.0.2" + std::string(10, '0')));
    EXPECT_EQ(before, list());
    EXPECT_TRUE(hk::board_calls().empty());
    EXPECT_EQ(warning("uboot_env_set", "set serverip: no room, 4092 of 4091 bytes!"),
              log_text());

    // Growing by 9 fits: the last value's NUL and the final empty string take the last two bytes,
    // and the byte before them is still data.
    ASSERT_EQ(0, set("serverip", "10.0.0.2" + std::string(9, '0')));
    block written = flash_block();
    EXPECT_EQ(make_block(strings(list())), written);
    EXPECT_EQ('\0', written[UENV_HOST_BLOCK_SIZE - 1]);
    EXPECT_EQ('\0', written[UENV_HOST_BLOCK_SIZE - 2]);
    EXPECT_NE('\0', written[UENV_HOST_BLOCK_SIZE - 3]);
}

TEST_F(FullStore, ShrinkingAndDeletingAlwaysFit)
{
    // With no room at all, a shorter value and a deletion only free bytes, so both succeed.
    leave_room(0);
    EXPECT_EQ(0, set("serverip", "1"));
    EXPECT_EQ(0, set("serverip", ""));
}

} // namespace
