// The board kernel's services: klmr_list with its board record and flash
// device, call_klmr_notifiers, and the ARM boot-tag walk.
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Kernel headers last: their macros (min, __init, ...) would break the above.
#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/mtd/mtd.h>
#include <asm/setup.h>

#include "hostkernel.h"
#include "internal.h"
#include "klmr.h"

namespace {

// board_mutex serializes the call log, the read and write counters, the fault settings, flash_path
// and every flash transfer. set_board_type, remove_board, remove_flash and flash() change state
// without taking it.
std::mutex board_mutex;
unsigned char board_record[KLMR_RECORD_SIZE];
std::vector<std::uint8_t> flash_memory;
std::string flash_path; // file backing; empty: memory
std::vector<hk::board_call> calls;
// Every flash_io call of its kind increments one of these, including calls that then fail. The
// first counted call is 1, so a fail_*_at of 0 never matches and means disarmed.
unsigned reads, writes;
unsigned fail_read_at, fail_write_at;
int fail_read_err, fail_write_err;
hk::flash_fault fail_write_how;
mtd_info flash_mtd;

void set_record_mtd(mtd_info *mtd)
{
    // The pointer itself goes into the record, unaligned on 64-bit PCs.
    std::memcpy(board_record + KLMR_FLASH_MTD, &mtd, sizeof(mtd)); // NOLINT(bugprone-sizeof-expression)
}

bool in_flash(loff_t offset, size_t len)
{
    // The order avoids overflow: offset is bounded first, then len is compared with the room left.
    // With offset at flash_size, len 0 passes and len 1 fails.
    return offset >= 0 && static_cast<std::uint64_t>(offset) <= hk::flash_size &&
           len <= hk::flash_size - static_cast<std::uint64_t>(offset);
}

// Declared ahead because the erased fault writes through it while board_mutex is already held.
// Calling flash_io there would lock the non-recursive mutex a second time.
int flash_io_locked(bool write, loff_t offset, size_t len, size_t *retlen, u_char *buf);

// Fails with the injected error, -EINVAL out of range, -EIO on a file error.
int flash_io(bool write, loff_t offset, size_t len, size_t *retlen, u_char *buf)
{
    std::lock_guard<std::mutex> lock(board_mutex);
    // Each access is logged before any check, so out-of-range and injected failures still show up
    // in board_calls().
    calls.push_back({write ? hk::board_call_kind::write : hk::board_call_kind::read, 0,
                     nullptr, static_cast<std::uint64_t>(offset), len});
    unsigned n = write ? ++writes : ++reads;
    // An injected read failure comes before the range check. An injected write failure only fires
    // for an in-range write.
    if (!write && n == fail_read_at)
        return fail_read_err;
    if (!in_flash(offset, len))
        return -EINVAL;
    if (write && n == fail_write_at) {
        if (fail_write_how == hk::flash_fault::short_write) {
            *retlen = len / 2;
            return 0;
        }
        if (fail_write_how == hk::flash_fault::erased) {
            // The erased fault fills the whole range with 0xff before failing, so a caller sees
            // erased bytes and an error. The fill is neither logged nor counted.
            std::vector<u_char> erased(len, 0xff);
            size_t ignored;
            flash_io_locked(true, offset, len, &ignored, erased.data());
        }
        return fail_write_err;
    }
    return flash_io_locked(write, offset, len, retlen, buf);
}

int flash_io_locked(bool write, loff_t offset, size_t len, size_t *retlen, u_char *buf)
{
    // An empty flash_path means the in-memory image. Otherwise the file is opened afresh for each
    // transfer.
    if (flash_path.empty()) {
        if (write)
            std::memcpy(flash_memory.data() + offset, buf, len);
        else
            std::memcpy(buf, flash_memory.data() + offset, len);
    } else {
        int fd = ::open(flash_path.c_str(), write ? O_WRONLY : O_RDONLY);
        if (fd < 0)
            return -EIO;
        ssize_t done = write ? ::pwrite(fd, buf, len, offset) : ::pread(fd, buf, len, offset);
        ::close(fd);
        // A partial pread or pwrite counts as -EIO, and *retlen is left as the caller set it.
        if (done != static_cast<ssize_t>(len))
            return -EIO;
    }
    *retlen = len;
    return 0;
}

int flash_read(mtd_info *, loff_t from, size_t len, size_t *retlen, u_char *buf)
{
    return flash_io(false, from, len, retlen, buf);
}

int flash_write(mtd_info *, loff_t to, size_t len, size_t *retlen, const u_char *buf)
{
    // flash_io only reads buf when write is true, so casting away const does not lead to a write
    // into it.
    return flash_io(true, to, len, retlen, const_cast<u_char *>(buf));
}

} // namespace

void *klmr_list;

int call_klmr_notifiers(unsigned long event, void *data)
{
    std::lock_guard<std::mutex> lock(board_mutex);
    // Notifications are only logged, with no effect on the flash.
    calls.push_back({hk::board_call_kind::notify, event, data, 0, 0});
    return 0;
}

// The section bounds exist only when a driver has entered a tag handler.
extern "C" const struct tagtable __start_hostkernel_taglist[] __attribute__((weak));
// Without any registered handler the weak bounds resolve to null, and the e check skips the inner
// loop.
extern "C" const struct tagtable __stop_hostkernel_taglist[] __attribute__((weak));

namespace hk {

std::vector<std::uint8_t> &flash() { return flash_memory; }

void use_flash_file(const std::string &path)
{
    std::lock_guard<std::mutex> lock(board_mutex);
    flash_path = path;
}

void set_board_type(std::uint8_t type)
{
    board_record[KLMR_BOARD_TYPE] = type;
}

void remove_board() { klmr_list = nullptr; }

void remove_flash() { set_record_mtd(nullptr); }

void fail_flash_read(unsigned nth, int err)
{
    std::lock_guard<std::mutex> lock(board_mutex);
    // The fault is set relative to the reads done so far. After three reads, nth 1 sets
    // fail_read_at to 4, so the next read fails. It fires once, because the counter passes it.
    fail_read_at = nth ? reads + nth : 0;
    fail_read_err = err;
}

void fail_flash_write(unsigned nth, int err, flash_fault how)
{
    std::lock_guard<std::mutex> lock(board_mutex);
    fail_write_at = nth ? writes + nth : 0;
    fail_write_err = err;
    fail_write_how = how;
}

std::vector<board_call> board_calls()
{
    std::lock_guard<std::mutex> lock(board_mutex);
    return calls;
}

void clear_board_calls()
{
    std::lock_guard<std::mutex> lock(board_mutex);
    calls.clear();
}

void parse_tags(const tag *t)
{
    // A tag of size 0 ends the list. Each tag goes to the first handler with the same tag, and
    // unknown tags are skipped.
    for (; t->hdr.size; t = tag_next(t)) {
        // The linker's bounds of one section: one array in fact.
        const tagtable *first = __start_hostkernel_taglist, *end = __stop_hostkernel_taglist;
        // cppcheck-suppress comparePointers
        for (const tagtable *e = first; e && e < end; e++) {
            if (e->tag == t->hdr.tag) {
                e->parse(t);
                break;
            }
        }
    }
}

void reset_board()
{
    // This restores an erased memory-backed flash, clears the log, the counters and the armed
    // faults, and rebuilds the MTD device and the record. Republishing klmr_list undoes
    // remove_board and remove_flash.
    std::lock_guard<std::mutex> lock(board_mutex);
    flash_memory.assign(flash_size, 0xff); // erased
    flash_path.clear();
    calls.clear();
    reads = writes = 0;
    fail_read_at = fail_write_at = 0;
    flash_mtd = mtd_info{};
    flash_mtd.type = MTD_NORFLASH;
    flash_mtd.flags = MTD_WRITEABLE;
    flash_mtd.size = flash_size;
    flash_mtd.erasesize = 4096;
    flash_mtd.writesize = 1;
    flash_mtd.name = "flash";
    flash_mtd.read = flash_read;
    flash_mtd.write = flash_write;
    std::memset(board_record, 0, sizeof(board_record));
    set_record_mtd(&flash_mtd);
    klmr_list = board_record;
}

} // namespace hk
