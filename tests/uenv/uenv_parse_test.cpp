/*
 * Checks uenv::parse_command_line and uenv::check_serial_config without any device. Each case
 * builds an argv through arguments and parses it into a uenv::command, with error text going to a
 * captured memory stream. It then compares the exit status, the filled command fields or the
 * serial rule reported. The parsed helper bundles all of this so that one line runs a whole parse.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Member order matters: status is initialised last and its initialiser reads args, cmd and err,
// which are built in declaration order, so moving status above them would pass unbuilt objects to
// the parser.
struct parsed {
	arguments args;
	uenv::command cmd;
	captured err;
	int status;

	explicit parsed(std::vector<std::string> words)
		: args(std::move(words)),
		  status(uenv::parse_command_line(args.argc(), args.argv(), cmd, err.file))
	{
	}
	// Built from value_length instead of scanning for a NUL, so an empty deletion value (length 0)
	// and a value without a terminator both read back exactly.
	std::string value() const { return std::string(cmd.value, cmd.value_length); }
};

TEST(UenvParse, CommandDeviceAndHelp)
{
	// No words at all means listing /dev/env.
	parsed none({});
	EXPECT_EQ(none.status, uenv::exit_ok);
	EXPECT_EQ(none.cmd.what, uenv::action::list);
	EXPECT_STREQ(none.cmd.device_path, "/dev/env");

	// Options are still taken after the command word, so --device and -n both apply to get.
	parsed after({"get", "--device=/tmp/e2", "-n", "serverip"});
	EXPECT_EQ(after.status, uenv::exit_ok);
	EXPECT_STREQ(after.cmd.device_path, "/tmp/e2");
	EXPECT_TRUE(after.cmd.value_only);

	// A help request wins even over an unknown option after it, and the status stays ok.
	parsed help({"serial", "--port", "1", "-h", "--bogus"});
	EXPECT_EQ(help.status, uenv::exit_ok);
	EXPECT_EQ(help.cmd.what, uenv::action::help);
}

TEST(UenvParse, StatusOfEachBadCommandLine)
{
	// k63 plus its NUL just fills a 64-byte key field; k64 cannot.
	const std::string k63(63, 'k'), k64(64, 'k');
	struct {
		std::vector<std::string> words;
		int status;
	} const cases[] = {
		{{"show"}, uenv::exit_usage},
		{{"--device"}, uenv::exit_usage},
		{{"list", "serverip"}, uenv::exit_usage},
		{{"info", "source"}, uenv::exit_usage},
		{{"get"}, uenv::exit_usage},
		{{"get", "-x", "serverip"}, uenv::exit_usage},
		{{"get", "-n", "serverip", "bootcmd"}, uenv::exit_usage},
		{{"get", "serverip", "-n"}, uenv::exit_usage},
		{{"set"}, uenv::exit_usage},
		{{"set", "a=b", "c"}, uenv::exit_usage},
		{{"get", k63}, uenv::exit_ok},
		{{"get", "serverip", k64}, uenv::exit_too_long},
		{{"set", k64, "v"}, uenv::exit_too_long},
		// bootargs=VALUE and its NUL fill the block's 4091 bytes, one more does not fit.
		{{"set", "bootargs", std::string(2040, 'a'), std::string(2040, 'b')}, uenv::exit_ok},
		{{"set", "bootargs", std::string(2040, 'a'), std::string(2041, 'b')}, uenv::exit_too_long},
		{{"serial", "--baud"}, uenv::exit_usage},
		{{"serial", "ttyS1"}, uenv::exit_usage},
		{{"serial", "--tty", "1", "--baud", "9600"}, uenv::exit_usage},
		{{"serial", "--port", "4"}, uenv::exit_invalid_serial},
		{{"serial", "--port", "260"}, uenv::exit_invalid_serial},	// no wrap to 4
		{{"serial", "--bits", "261"}, uenv::exit_invalid_serial},	// nor to 5
		{{"serial", "--bits", "4"}, uenv::exit_invalid_serial},
		{{"serial", "--baud", "1234"}, uenv::exit_invalid_serial},
		{{"serial", "--baud", "-9600"}, uenv::exit_invalid_serial},
		{{"serial", "--parity", "no"}, uenv::exit_invalid_serial},
		{{"serial", "--tty", "4"}, uenv::exit_invalid_serial},
	};
	for (const auto &c : cases) {
		parsed p(c.words);
		// Names the case by its first word and at most nine characters of its last, so long keys
		// do not flood the failure message.
		EXPECT_EQ(p.status, c.status) << c.words.at(0) << " " << c.words.back().substr(0, 9);
		// Error text is written exactly when the status is not ok.
		EXPECT_EQ(p.err.text().empty(), c.status == uenv::exit_ok);
	}
}

TEST(UenvParse, GetAndSetWords)
{
	// "--" ends the options, so "-n" becomes the key and value_only stays false.
	parsed dashed({"get", "--", "-n"});
	ASSERT_EQ(dashed.status, uenv::exit_ok);
	EXPECT_FALSE(dashed.cmd.value_only);
	ASSERT_EQ(dashed.cmd.key_count, 1u);
	EXPECT_STREQ(dashed.cmd.keys[0], "-n");

	// After the key every word is value, joined by one blank each.
	parsed set({"set", "--device", "/tmp/env", "bootargs", "mem=42M", "a  b", "-n", "--help"});
	ASSERT_EQ(set.status, uenv::exit_ok);
	EXPECT_EQ(set.cmd.what, uenv::action::set);
	EXPECT_STREQ(set.cmd.keys[0], "bootargs");
	EXPECT_EQ(set.value(), "mem=42M a  b -n --help");

	// 127 + 1 blank + 128 makes a joined value of 256 characters.
	parsed full({"set", "bootargs", std::string(127, 'a'), std::string(128, 'b')});
	ASSERT_EQ(full.status, uenv::exit_ok);
	EXPECT_EQ(full.value(), std::string(127, 'a') + " " + std::string(128, 'b'));

	// A key with no value gives a zero-length value, which the run code sends as a deletion.
	parsed deletion({"set", "serverip"});
	ASSERT_EQ(deletion.status, uenv::exit_ok);
	EXPECT_EQ(deletion.cmd.value_length, 0u);
}

TEST(UenvParse, SerialRecord)
{
	// Compares every byte, including the reserved array and any padding, so the parser must leave
	// the unset ones zero.
	auto same = [](const uboot_serial_config &a, const uboot_serial_config &b) {
		return std::memcmp(&a, &b, sizeof a) == 0;
	};
	parsed defaults({"serial"});
	ASSERT_EQ(defaults.status, uenv::exit_ok);
	EXPECT_TRUE(same(defaults.cmd.serial, {0, 115200, 8, 0, 0, 0, 0, {}}));

	// Fields are positional: "e" parity becomes 2 in the fifth field, and port 1 lands in the
	// seventh.
	parsed all({"serial", "--port", "1", "--baud=9600", "--parity", "e", "--bits", "7", "--rts"});
	ASSERT_EQ(all.status, uenv::exit_ok);
	EXPECT_TRUE(same(all.cmd.serial, {0, 9600, 7, 0, 2, UENV_FLOW_RTSCTS, 1, {}}));

	// The terminal form still carries valid serial fields.
	parsed tty({"serial", "--tty", "3"});
	ASSERT_EQ(tty.status, uenv::exit_ok);
	// The tty form sets the first field to 1 and carries the terminal number 3 in the port field.
	EXPECT_TRUE(same(tty.cmd.serial, {1, 115200, 8, 0, 0, 0, 3, {}}));
}

// Each case breaks its rule and every rule checked after it. For example, the second case has 9
// bits, parity 3, flow 3, port 4 and baud 0, yet only data_bits is reported. That fixes the order
// as mode, data bits, parity, flow, port, baud. The last case shows that 0xff in the fourth field
// and in the reserved bytes is not checked.
TEST(UenvSerialRules, TestedInTheDriversOrder)
{
	using uenv::serial_rule;
	struct {
		uboot_serial_config config;
		serial_rule broken;
	} const cases[] = {
		{{2, 115200, 8, 0, 0, 0, 0, {}}, serial_rule::mode},
		{{0, 0, 9, 0, 3, 3, 4, {}}, serial_rule::data_bits},
		{{0, 0, 8, 0, 3, 3, 4, {}}, serial_rule::parity},
		{{0, 0, 8, 0, 0, 3, 4, {}}, serial_rule::flow},
		{{0, 0, 8, 0, 0, 0, 4, {}}, serial_rule::port},
		{{1, 0, 8, 0, 0, 0, 0, {}}, serial_rule::baud},
		{{0, 300, 5, 0, 0, 1, 3, {}}, serial_rule::valid},
		{{1, 76800, 8, 0xff, 2, 2, 0, {0xff, 0xff, 0xff}}, serial_rule::valid},
	};
	// The baud is streamed so a failure points at its case.
	for (const auto &c : cases)
		EXPECT_EQ(uenv::check_serial_config(c.config), c.broken) << c.config.baud;
}

} // namespace
