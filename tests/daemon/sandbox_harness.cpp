/*
 * Launches the daemon under test and records three streams, each on its own reader thread and
 * stamped with steady-clock time: lines from its standard-output pipe, datagrams sent to a
 * /dev/log socket the harness binds, and bytes read from /dev/watchdog. The readers append to
 * shared vectors under mutex_ and notify changed_, and the wait_ methods block on that condition
 * variable until the count-th matching entry is present. The constructor binds the log socket and
 * starts its reader before spawning the daemon. The destructor kills the daemon and every norvel
 * before setting stopping_ and joining the readers. The free functions read /proc to report
 * process state, open descriptors, context switches and status fields.
 */
#include "sandbox_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "supervisor.h"

extern char **environ;

namespace sandbox {

std::string program(const char *env_name)
{
	const char *path = getenv(env_name);
	// An empty value aborts just as an unset one does.
	if (path == nullptr || *path == '\0') {
		fprintf(stderr, "%s is not set: run this inside tests/daemon/sandbox\n", env_name);
		abort();
	}
	return path;
}

double seconds_between(steady::time_point from, steady::time_point to)
{
	// Converts to seconds as a fraction, so 1500 ms apart gives 1.5.
	return std::chrono::duration<double>(to - from).count();
}

namespace {

// The time of the `count`-th of `entries` whose line (`line_of`: the
// entry's timed_line, or null to pass it over) `match` takes, waiting on
// `changed` up to `timeout`.
template <typename Entry, typename LineOf>
std::optional<steady::time_point> wait_nth(std::unique_lock<std::mutex> &lock,
					   std::condition_variable &changed,
					   const std::vector<Entry> &entries, LineOf line_of,
					   const std::function<bool(const std::string &)> &match,
					   size_t count, milliseconds timeout)
{
	std::optional<steady::time_point> found;
	// The predicate runs with the lock held, once before any wait and again after each notify, and
	// each time rescans every entry from the start. Entries recorded before the call therefore
	// count, so count 1 finds the first match ever seen. A count of 0 is never reached by ++seen,
	// so such a wait always runs to its timeout.
	changed.wait_for(lock, timeout, [&] {
		size_t seen = 0;
		for (const auto &entry : entries) {
			const timed_line *line = line_of(entry);
			if (line != nullptr && match(line->text) && ++seen == count) {
				found = line->at;
				return true;
			}
		}
		return false;
	});
	return found;
}

constexpr const char LOG_SOCKET[] = "/dev/log";

// syslogd's socket, bound in place of any left by an earlier run.
int bind_log_socket()
{
	// Removes a leftover socket file first, since bind fails on an existing path.
	unlink(LOG_SOCKET);
	int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_un address = {};
	address.sun_family = AF_UNIX;
	strcpy(address.sun_path, LOG_SOCKET);
	// Mode 0666 lets processes of any user send to the socket.
	if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
	    chmod(LOG_SOCKET, 0666) != 0) {
		perror("binding /dev/log");
		abort();
	}
	return fd;
}

// What logger sends to /dev/log: "<PRI>Mmm dd hh:mm:ss TAG: MESSAGE", TAG
// perhaps followed by "[PID]", a newline perhaps at the end. Anything else
// is kept whole under the tag "".
std::pair<std::string, std::string> parse_syslog(std::string datagram)
{
	// Trailing newlines and NULs are stripped before parsing, so they never reach the message
	// text.
	while (!datagram.empty() && (datagram.back() == '\n' || datagram.back() == '\0'))
		datagram.pop_back();
	size_t header = datagram.find('>');
	// 16 characters; sizeof counts the terminating NUL, hence the -1.
	const size_t stamp = sizeof "Mmm dd hh:mm:ss " - 1;
	// Requires a leading '<' and a space right after the timestamp. For "<13>Jan  5 10:00:00
	// norvel: hi", '>' is at 3, index 19 is that space, and the tag starts at 20.
	if (datagram.rfind('<', 0) != 0 || header == std::string::npos ||
	    datagram.size() < header + 1 + stamp || datagram[header + stamp] != ' ')
		return {"", datagram};
	size_t tag = header + 1 + stamp;
	size_t colon = datagram.find(": ", tag);
	if (colon == std::string::npos)
		return {"", datagram};
	// When no '[' is found, find returns npos and the colon ends the tag. A '[' inside the message
	// lies past the colon and loses to it in min.
	size_t name_end = std::min(colon, datagram.find('[', tag));  // "TAG[PID]"
	return {datagram.substr(tag, name_end - tag), datagram.substr(colon + 2)};
}

}  // namespace

daemon_run::daemon_run(bool watchdog, const std::vector<std::string> &environment,
		       standard_fds standard)
	: standard_(standard), environment_(environment)
{
	if (watchdog) {
		// Non-blocking open: there is no writer yet.
		watchdog_fd_ = open("/dev/watchdog", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (watchdog_fd_ < 0) {
			perror("open /dev/watchdog for reading");
			abort();
		}
	}
	int out[2];
	if (pipe2(out, O_CLOEXEC) != 0) {
		perror("pipe2");
		abort();
	}
	char error_path[] = "/tmp/daemon-stderr.XXXXXX";
	error_fd_ = mkostemp(error_path, O_CLOEXEC);  // the spawns dup it, nothing else inherits it
	if (error_fd_ < 0) {
		perror("mkstemp");
		abort();
	}
	error_path_ = error_path;
	output_fd_ = out[0];
	output_write_fd_ = out[1];
	// The log socket and its reader exist before the daemon starts. The output reader starts after
	// spawn and so reads an fd that is already set.
	log_fd_ = bind_log_socket();
	log_reader_ = std::thread(&daemon_run::read_log, this);
	spawn();
	output_reader_ = std::thread(&daemon_run::read_output, this);
	if (watchdog)
		watchdog_reader_ = std::thread(&daemon_run::read_watchdog, this);
}

void daemon_run::spawn()
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// In closed mode the child loses 0, 1 and 2. Otherwise only 1 and 2 are redirected, and stdin
	// is inherited.
	if (standard_ == standard_fds::closed) {
		for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
			posix_spawn_file_actions_addclose(&actions, fd);
	} else {
		posix_spawn_file_actions_adddup2(&actions, output_write_fd_, STDOUT_FILENO);
		posix_spawn_file_actions_adddup2(&actions, error_fd_, STDERR_FILENO);
	}
	std::string daemon = program("DAEMON_BIN");
	char *argv[] = {const_cast<char *>(daemon.c_str()), nullptr};
	std::vector<char *> envp;
	// The harness's own environment comes first, then the extra NAME=VALUE strings. The pointers
	// stay valid until posix_spawn returns.
	for (char **e = environ; *e != nullptr; ++e)
		envp.push_back(*e);
	for (const std::string &e : environment_)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);
	int rc = posix_spawn(&pid_, daemon.c_str(), &actions, nullptr, argv, envp.data());
	posix_spawn_file_actions_destroy(&actions);
	if (rc != 0) {
		fprintf(stderr, "cannot start %s: %s\n", daemon.c_str(), strerror(rc));
		abort();
	}
	// Reset so that crash and the destructor kill this newly spawned pid.
	reaped_ = false;
}

void daemon_run::crash()
{
	// Repeated calls do nothing, as do calls after wait_exit has reaped the daemon.
	if (reaped_)
		return;
	kill(pid_, SIGKILL);
	waitpid(pid_, nullptr, 0);
	reaped_ = true;
}

void daemon_run::start_again()
{
	crash();
	spawn();
}

daemon_run::~daemon_run()
{
	if (!reaped_) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
	// The norvels hold the output pipe too.
	if (system("killall -q -9 norvel") < 0)
		perror("killall");
	stopping_ = true;
	// close_output may already have joined this thread.
	if (output_reader_.joinable())
		output_reader_.join();
	if (watchdog_reader_.joinable())
		watchdog_reader_.join();
	log_reader_.join();
	close(log_fd_);
	unlink(LOG_SOCKET);
	if (output_fd_ >= 0)
		close(output_fd_);
	// The write end stays open for the harness's lifetime, so read_output never sees EOF while the
	// harness lives.
	close(output_write_fd_);
	close(error_fd_);
	if (watchdog_fd_ >= 0)
		close(watchdog_fd_);
	unlink(error_path_.c_str());
}

void daemon_run::close_output()
{
	// The reader notices the flag within one 50 ms poll. The read end is close-on-exec, so once it
	// closes, no process reads the pipe. Call this at most once: a second call would join a thread
	// that is no longer joinable.
	output_closed_ = true;
	output_reader_.join();
	close(output_fd_);
	output_fd_ = -1;
}

std::string daemon_run::error_output() const
{
	// Reopens the file by path on each call, so the result holds everything written so far.
	std::ifstream file(error_path_);
	std::stringstream text;
	text << file.rdbuf();
	return text.str();
}

void daemon_run::start_norvel()
{
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, output_write_fd_, STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, output_write_fd_, STDERR_FILENO);
	char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
			const_cast<char *>(LAUNCH_COMMAND), nullptr};
	pid_t shell;
	int rc = posix_spawn(&shell, "/bin/sh", &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	if (rc != 0) {
		fprintf(stderr, "cannot start norvel: %s\n", strerror(rc));
		abort();
	}
	// Only the shell is reaped. norvel keeps running until the destructor's killall.
	waitpid(shell, nullptr, 0);
}

// Both readers poll with a short timeout so that the destructor can stop
// them while other processes still hold the pipe.
void daemon_run::read_output()
{
	std::string partial;
	char buf[4096];
	while (!stopping_ && !output_closed_) {
		pollfd p = {output_fd_, POLLIN, 0};
		// A timeout, an error or EINTR all just recheck the stop flags.
		if (poll(&p, 1, 50) <= 0)
			continue;
		ssize_t n = read(output_fd_, buf, sizeof buf);
		if (n <= 0)
			break;
		// Every line completed by one read gets the same timestamp. Text after the last newline
		// waits in partial, and a final line without a newline is never recorded.
		auto now = steady::now();
		partial.append(buf, static_cast<size_t>(n));
		std::lock_guard<std::mutex> lock(mutex_);
		size_t end;
		while ((end = partial.find('\n')) != std::string::npos) {
			lines_.push_back({now, partial.substr(0, end)});
			partial.erase(0, end + 1);
		}
		changed_.notify_all();
	}
}

void daemon_run::read_log()
{
	char buf[8192];
	while (!stopping_) {
		pollfd p = {log_fd_, POLLIN, 0};
		if (poll(&p, 1, 50) <= 0)
			continue;
		ssize_t n = recv(log_fd_, buf, sizeof buf, 0);
		// Errors are skipped. A datagram longer than the buffer is truncated by recv.
		if (n < 0)
			continue;
		auto now = steady::now();
		auto message = parse_syslog(std::string(buf, static_cast<size_t>(n)));
		std::lock_guard<std::mutex> lock(mutex_);
		log_.push_back({message.first, {now, message.second}});
		changed_.notify_all();
	}
}

void daemon_run::read_watchdog()
{
	unsigned char buf[64];
	while (!stopping_) {
		pollfd p = {watchdog_fd_, POLLIN, 0};
		if (poll(&p, 1, 50) <= 0)
			continue;
		if (!(p.revents & POLLIN)) {
			// No writer (the daemon died): hang-up until a daemon
			// started again opens the FIFO, whose feeds count too.
			std::this_thread::sleep_for(milliseconds(50));
			continue;
		}
		ssize_t n = read(watchdog_fd_, buf, sizeof buf);
		if (n <= 0)
			continue;
		auto now = steady::now();
		std::lock_guard<std::mutex> lock(mutex_);
		// Each byte is a separate feed, and all bytes from one read share its time.
		for (ssize_t i = 0; i < n; ++i)
			feeds_.push_back({now, buf[i]});
		changed_.notify_all();
	}
}

std::vector<timed_line> daemon_run::lines() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return lines_;
}

std::vector<std::string> daemon_run::daemon_lines() const
{
	std::vector<std::string> texts;
	for (const auto &line : lines())
		texts.push_back(line.text);
	return texts;
}

std::vector<timed_line> daemon_run::log_lines(const std::string &tag) const
{
	std::vector<timed_line> tagged;
	std::lock_guard<std::mutex> lock(mutex_);
	for (const auto &message : log_)
		if (message.first == tag)
			tagged.push_back(message.second);
	return tagged;
}

std::vector<feed> daemon_run::feeds() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return feeds_;
}

std::optional<steady::time_point> daemon_run::wait_line(const std::string &text, size_t count,
							 milliseconds timeout)
{
	return wait_line([&](const std::string &line) { return line == text; }, count, timeout);
}

std::optional<steady::time_point>
daemon_run::wait_line(const std::function<bool(const std::string &)> &match, size_t count,
		      milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	return wait_nth(lock, changed_, lines_, [](const timed_line &line) { return &line; }, match,
			count, timeout);
}

std::optional<steady::time_point> daemon_run::wait_log_line(const std::string &tag,
							     const std::string &text, size_t count,
							     milliseconds timeout)
{
	return wait_log_line(tag, [&](const std::string &line) { return line == text; }, count,
			     timeout);
}

std::optional<steady::time_point>
daemon_run::wait_log_line(const std::string &tag,
			  const std::function<bool(const std::string &)> &match, size_t count,
			  milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(mutex_);
	auto tagged = [&](const std::pair<std::string, timed_line> &message) {
		return message.first == tag ? &message.second : nullptr;
	};
	return wait_nth(lock, changed_, log_, tagged, match, count, timeout);
}

std::optional<pid_t> daemon_run::wait_norvel(size_t count, milliseconds timeout)
{
	auto is_start = [](const std::string &line) {
		return line.rfind("norvel[", 0) == 0 && line.find("]: started") != std::string::npos;
	};
	// The wait proves the count-th start exists. Because log_ only grows, the rescan below finds
	// the same entry.
	if (!wait_log_line("norvel", is_start, count, timeout))
		return std::nullopt;
	size_t seen = 0;
	for (const auto &line : log_lines("norvel"))
		if (is_start(line.text) && ++seen == count)
			return static_cast<pid_t>(atoi(line.text.c_str() + strlen("norvel[")));
	return std::nullopt;
}

bool daemon_run::wait_socket(milliseconds timeout)
{
	auto until = steady::now() + timeout;
	struct stat st;
	// Tests only that the path exists as a socket file, not that it accepts connections, polling
	// every 10 ms.
	while (stat("/var/daemon", &st) != 0 || !S_ISSOCK(st.st_mode)) {
		if (steady::now() > until)
			return false;
		std::this_thread::sleep_for(milliseconds(10));
	}
	return true;
}

std::optional<int> daemon_run::wait_exit(milliseconds timeout)
{
	auto until = steady::now() + timeout;
	int status;
	while (waitpid(pid_, &status, WNOHANG) == 0) {
		if (steady::now() > until)
			return std::nullopt;
		std::this_thread::sleep_for(milliseconds(10));
	}
	// Marks the daemon reaped so crash and the destructor do not kill its pid again.
	reaped_ = true;
	return status;
}

bool process_gone(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text;
	// An unreadable stat file means the process no longer exists.
	if (!std::getline(stat, text))
		return true;
	// The state follows the parenthesised command name.
	size_t close = text.rfind(')');
	// rfind is used because the command name may itself contain ')' or spaces. The state letter
	// sits two characters after the last ')': Z is a zombie and X is dead.
	return close == std::string::npos || text.compare(close + 2, 1, "Z") == 0 ||
	       text.compare(close + 2, 1, "X") == 0;
}

bool wait_gone(pid_t pid, milliseconds timeout)
{
	auto until = steady::now() + timeout;
	while (!process_gone(pid)) {
		if (steady::now() > until)
			return false;
		std::this_thread::sleep_for(milliseconds(10));
	}
	return true;
}

// What the symbolic link `path` points at, or "".
static std::string link_target(const std::string &path)
{
	char target[256];
	// readlink does not NUL-terminate, so its returned length builds the string. Targets over 255
	// bytes are cut short, and failure gives "".
	ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
	return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

std::vector<std::string> descriptor_targets(pid_t pid)
{
	std::vector<std::string> targets;
	std::string dir = "/proc/" + std::to_string(pid) + "/fd";
	DIR *d = opendir(dir.c_str());
	// A missing or unreadable directory, such as for an ended process, gives an empty list.
	if (d == nullptr)
		return targets;
	while (dirent *entry = readdir(d)) {
		// Skips the "." and ".." entries.
		if (entry->d_name[0] == '.')
			continue;
		std::string target = link_target(dir + "/" + entry->d_name);
		if (!target.empty())
			targets.push_back(target);
	}
	closedir(d);
	return targets;
}

std::string descriptor_target(pid_t pid, int fd)
{
	return link_target("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
}

static long status_field(const std::string &path, const char *field)
{
	std::ifstream status(path);
	std::string line;
	std::string key = std::string(field) + ":";
	while (std::getline(status, line))
		if (line.rfind(key, 0) == 0)
			return atol(line.c_str() + key.size());
	return -1;
}

long voluntary_switches(pid_t pid)
{
	long total = 0;
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	DIR *d = opendir(dir.c_str());
	if (d == nullptr)
		return -1;
	while (dirent *entry = readdir(d)) {
		if (entry->d_name[0] == '.')
			continue;
		long n = status_field(dir + "/" + entry->d_name + "/status", "voluntary_ctxt_switches");
		// Threads whose status cannot be read, for example because they ended during the scan,
		// return -1 and are left out of the sum.
		if (n > 0)
			total += n;
	}
	closedir(d);
	return total;
}

long status_kb(pid_t pid, const char *field)
{
	return status_field("/proc/" + std::to_string(pid) + "/status", field);
}

}  // namespace sandbox
