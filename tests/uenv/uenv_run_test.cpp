/*
 * Drives the program's run path against the in-memory fake device. The UenvRun fixture parses
 * words, returns at once on a parse failure, and otherwise hands the command and the fake's kelenv
 * handle to run_command, capturing output and errors. Tests then check the printed text and what
 * the fake recorded in sets, change_sets and serials. Other tests call run_command with a
 * temporary attributes directory, call uenv_main on real paths that are not the device, and match
 * the README's exit-status table against uenv::exit_statuses. Captured streams keep growing across
 * runs within one test, so later expectations include earlier output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>

#include "test_support.h"

namespace {

class UenvRun : public ::testing::Test {
protected:
	fake_env_device device;
	captured out;
	captured err;

	// args is a local that outlives run_command, which matters because cmd points into its argv.
	int run(std::vector<std::string> words)
	{
		arguments args(std::move(words));
		uenv::command cmd;
		int status = uenv::parse_command_line(args.argc(), args.argv(), cmd, err.file);
		if (status != uenv::exit_ok)
			return status;
		return uenv::run_command(cmd, device.env(), out.file, err.file);
	}
};

TEST_F(UenvRun, ListAndGetPrintFullFieldsWithoutTerminators)
{
	// A 64-byte key and a 256-byte value fill their fields with no terminator, yet must print
	// whole.
	const std::string key(64, 'k'), value(256, 'v');
	device.entries = {{"bootcmd", "run boot"}, {key, value}, {"empty", ""}};
	EXPECT_EQ(run({}), uenv::exit_ok);
	EXPECT_EQ(out.text(), "bootcmd=run boot\n" + key + "=" + value + "\nempty=\n");

	device.entries = {{"bootargs", value}, {"serverip", "10.0.0.2"}};
	EXPECT_EQ(run({"get", "-n", "bootargs"}), uenv::exit_ok);
	// get goes on past a missing key: serverip and bootargs still print, one error line names
	// "nothing", and the status is key_absent.
	EXPECT_EQ(run({"get", "serverip", "nothing", "bootargs"}), uenv::exit_key_absent);
	// out still holds the list output from the first run, so it comes first here.
	EXPECT_EQ(out.text(), "bootcmd=run boot\n" + key + "=" + value + "\nempty=\n" + value +
		  "\nserverip=10.0.0.2\nbootargs=" + value + "\n");
	EXPECT_EQ(err.text(), "uenv: nothing: not in the environment\n");

	// Longer than any record: whole, through the list and alone.
	const std::string command_line(1000, 'c');
	device.entries = {{"bootargs", command_line}};
	captured whole;
	arguments args({"get", "-n", "bootargs"});
	uenv::command cmd;
	ASSERT_EQ(uenv::parse_command_line(args.argc(), args.argv(), cmd, err.file), uenv::exit_ok);
	EXPECT_EQ(uenv::run_command(cmd, device.env(), whole.file, err.file), uenv::exit_ok);
	// A default-constructed command lists the environment, as the expected "bootargs=" line shows;
	// both the 1000-character get and the list must deliver more than one record holds.
	uenv::command list;
	EXPECT_EQ(uenv::run_command(list, device.env(), whole.file, err.file), uenv::exit_ok);
	EXPECT_EQ(whole.text(), command_line + "\nbootargs=" + command_line + "\n");
}

TEST_F(UenvRun, ListFollowsAnEnvironmentChangingMeanwhile)
{
	device.entries = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
	// The hook clears itself so it fires only on the first read; it removes "b" then, and the
	// output must show the environment after that change, with no stale or doubled entry.
	device.before_get = [this] {
		device.before_get = nullptr;
		device.entries.erase(device.entries.begin() + 1);
	};
	EXPECT_EQ(run({}), uenv::exit_ok);
	EXPECT_EQ(out.text(), "a=1\nc=3\n");
}

TEST_F(UenvRun, SetSendsTheJoinedValueAndDeletesOnlyWhatIsThere)
{
	// 200 + 1 + 55 = 256 characters fits a record and goes through SET; comparing UENV_VALUE_LEN
	// bytes against exactly 256 characters requires the value to fill the field.
	EXPECT_EQ(run({"set", "bootargs", std::string(200, 'a'), std::string(55, 'b')}),
		  uenv::exit_ok);
	ASSERT_EQ(device.sets.size(), 1u);
	EXPECT_STREQ(device.sets[0].key, "bootargs");
	EXPECT_EQ(std::string(device.sets[0].value, UENV_VALUE_LEN),
		  std::string(200, 'a') + " " + std::string(55, 'b'));

	// A deletion goes as a change set of one pair with an empty value, not through SET, so sets
	// still holds one record.
	EXPECT_EQ(run({"set", "bootargs"}), uenv::exit_ok);
	EXPECT_EQ(device.change_sets, (std::vector<entry_list>{{{"bootargs", ""}}}));
	EXPECT_TRUE(device.entries.empty());

	// Absent: nothing to do, nothing sent.
	EXPECT_EQ(run({"set", "update_ip"}), uenv::exit_ok);
	EXPECT_EQ(device.change_sets.size(), 1u);
	EXPECT_EQ(device.sets.size(), 1u);
	EXPECT_TRUE(device.entries.empty());

	// Longer than a record: the whole value, as a change set of one.
	EXPECT_EQ(run({"set", "bootargs", std::string(600, 'a'), std::string(399, 'b')}),
		  uenv::exit_ok);
	// 600 + 1 + 399 = 1000 characters; sets is unchanged because the value went through CHANGE.
	EXPECT_EQ(device.sets.size(), 1u);
	EXPECT_EQ(device.entries, (std::vector<std::pair<std::string, std::string>>{
		{"bootargs", std::string(600, 'a') + " " + std::string(399, 'b')}}));
}

TEST_F(UenvRun, DeviceErrorsHaveTheirOwnExitStatus)
{
	// The fake refuses ethaddr with EPERM, which maps to exit_read_only with a message naming the
	// changeable keys.
	device.entries = {{"ethaddr", "00:11:22:33:44:55"}};
	EXPECT_EQ(run({"set", "ethaddr", "x"}), uenv::exit_read_only);
	EXPECT_NE(err.text().find("ethaddr: read-only key; only serverip, bootargs, device_type, "
				  "identification and update_ip can be changed\n"),
		  std::string::npos);
	// Deleting a read-only key that is absent is no success either.
	EXPECT_EQ(run({"set", "bootcmd2"}), uenv::exit_read_only);
	EXPECT_NE(err.text().find("bootcmd2: read-only key"), std::string::npos);

	struct {
		int error;
		std::vector<std::string> words;
		int status;
	} const cases[] = {
		{ENOSPC, {"set", "serverip", "x"}, uenv::exit_env_full},
		{ENOSPC, {"serial", "--rts"}, uenv::exit_env_full},
		{ENODEV, {"list"}, uenv::exit_device_gone},
		{ENODEV, {"get", "ethaddr"}, uenv::exit_device_gone},
		{ENODEV, {"set", "serverip", "x"}, uenv::exit_device_gone},
		{ENODEV, {"serial"}, uenv::exit_device_gone},
		{EIO, {"set", "serverip", "x"}, uenv::exit_failure},
		{ENOTTY, {"list"}, uenv::exit_failure},
		{EINVAL, {"serial"}, uenv::exit_invalid_serial},
		{ENOENT, {"serial"}, uenv::exit_key_absent},
	};
	// failure is set before each run and never cleared, and the fake returns it from every call,
	// COUNT included. By these cases ENOSPC maps to env_full and ENODEV to device_gone; on serial,
	// EINVAL maps to invalid_serial and ENOENT to key_absent; EIO and ENOTTY give exit_failure.
	for (const auto &c : cases) {
		device.failure = c.error;
		EXPECT_EQ(run(c.words), c.status) << std::strerror(c.error) << ", " << c.words[0];
	}
}

TEST_F(UenvRun, SerialSendsTheRecord)
{
	EXPECT_EQ(run({"serial", "--port", "2", "--baud", "57600", "--rts"}), uenv::exit_ok);
	ASSERT_EQ(device.serials.size(), 1u);
	EXPECT_EQ(device.serials[0].port, 2);
	EXPECT_EQ(device.serials[0].baud, 57600u);
	EXPECT_EQ(device.serials[0].flow, UENV_FLOW_RTSCTS);
}

// The driver's attributes, read whole before a line is printed.
TEST_F(UenvRun, InfoPrintsTheDriversAttributesOrNothing)
{
	// mkdtemp replaces the trailing X's in place, so dir then holds the real path used by put and
	// the cleanup.
	char dir[] = "/tmp/uenv-info-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	auto put = [&dir](const char *name, const char *text) {
		std::ofstream(std::string(dir) + "/" + name) << text;
	};
	put("source", "bootloader\n");
	put("bytes_used", "412\n");
	put("flash_writes", "2\n");
	uenv::command cmd;
	cmd.what = uenv::action::info;
	cmd.attributes_path = dir;
	// No kelenv handle is passed, since info reads only the attributes directory; with
	// last_write_error not yet written it exits no_device and names the module in the error.
	EXPECT_EQ(uenv::run_command(cmd, nullptr, out.file, err.file), uenv::exit_no_device);
	EXPECT_EQ(out.text(), "");
	EXPECT_NE(err.text().find("/last_write_error: No such file or directory (is the "
				  "kelubootenv module loaded"), std::string::npos) << err.text();
	put("last_write_error", "-5\n");
	EXPECT_EQ(uenv::run_command(cmd, nullptr, out.file, err.file), uenv::exit_ok);
	EXPECT_EQ(out.text(),
		  "source: bootloader\nbytes_used: 412\nflash_writes: 2\nlast_write_error: -5\n");
	// Removes each listed attribute file so that rmdir can remove the now empty directory.
	for (const char *name : uenv::driver_attributes)
		unlink((std::string(dir) + "/" + name).c_str());
	rmdir(dir);
}

// The whole program, with the real device code on paths that are no /dev/env.
TEST(UenvMain, ExitStatusesOfTheProgram)
{
	captured out, err;
	// Only the output stream varies between calls; errors all accumulate in err.
	auto uenv_main = [&](std::vector<std::string> words, FILE *output) {
		arguments args(std::move(words));
		return uenv::uenv_main(args.argc(), args.argv(), output, err.file);
	};
	EXPECT_EQ(uenv_main({"--help"}, out.file), uenv::exit_ok);
	EXPECT_NE(out.text().find("Exit status:"), std::string::npos);

	EXPECT_EQ(uenv_main({"--device", "/nonexistent/env"}, out.file), uenv::exit_no_device);
	EXPECT_NE(err.text().find("cannot open /nonexistent/env"), std::string::npos);
	// Refused before anything is opened.
	EXPECT_EQ(uenv_main({"--device", "/nonexistent/env", "serial", "--baud", "7"}, out.file),
		  uenv::exit_invalid_serial);
	// "serverip=" (9 bytes) + 4082 + NUL = 4092, one more than the block's 4091.
	EXPECT_EQ(uenv_main({"--device", "/nonexistent/env", "set", "serverip",
			     std::string(4082, 'a')}, out.file),
		  uenv::exit_too_long);

	// An empty regular file opens but fails the device's ioctls, giving exit_failure and "not an
	// environment device".
	char path[] = "/tmp/uenv-test-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	close(fd);
	EXPECT_EQ(uenv_main({"--device", path, "get", "serverip"}, out.file), uenv::exit_failure);
	EXPECT_NE(err.text().find("not an environment device"), std::string::npos);
	unlink(path);

	// Writes to /dev/full fail, so even help output is reported as exit_failure.
	FILE *full = std::fopen("/dev/full", "w");
	ASSERT_NE(full, nullptr);
	EXPECT_EQ(uenv_main({"--help"}, full), uenv::exit_failure);
	EXPECT_NE(err.text().find("cannot write the output"), std::string::npos);
	std::fclose(full);
}

// The README's table of exit statuses is the program's own list.
TEST(UenvReadme, ExitStatusTableIsTheProgramsList)
{
	std::ifstream readme(UENV_README);
	ASSERT_TRUE(readme) << UENV_README;
	std::string line;
	// Skips everything up to the uenv section heading.
	while (std::getline(readme, line) && line != "### `uenv`")
		;
	std::vector<std::string> rows;
	const std::regex row(R"(\| ([0-9]+) \| (.*) \|)");
	std::smatch match;
	// Collects table rows until the next line starting with '#'; number and meaning must match the
	// program's list in order.
	while (std::getline(readme, line) && line.rfind("#", 0) != 0) {
		if (std::regex_match(line, match, row))
			rows.push_back(match[1].str() + " " + match[2].str());
	}
	std::vector<std::string> statuses;
	for (const uenv::exit_status_info &status : uenv::exit_statuses)
		statuses.push_back(std::to_string(status.status) + " " + status.meaning);
	EXPECT_EQ(rows, statuses);
}

} // namespace
