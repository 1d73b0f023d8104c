/*
 * env-park: a UENV_IOC_LIST parked on a page fault that is never served.
 * The 8-byte record ends a normal page; the strings go to the next page,
 * registered with userfaultfd, so the driver's copy of them waits there.
 * Prints "parked" once the fault is pending, then waits to be killed.
 * Exit status 1 when something failed, or when the listing returned.
 */
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kel_ubootenv.h"

static char *pages;
static long page;
static int fd;

static void *list(void *unused)
{
	struct uboot_env_list_record rec = { page, 0 };
	char *at = pages + page - sizeof(rec);

	(void)unused;
	memcpy(at, &rec, sizeof(rec));
	if (ioctl(fd, UENV_IOC_LIST, at))
		perror("env-park: the listing returned");
	else
		fprintf(stderr, "env-park: the listing returned\n");
	exit(1);
}

int main(void)
{
	struct uffdio_api api = { .api = UFFD_API };
	struct uffdio_register reg;
	struct uffd_msg msg;
	pthread_t thread;
	int uffd;

	page = sysconf(_SC_PAGESIZE);
	fd = open(UENV_DEVICE_PATH, O_RDONLY);
	/* Without UFFD_USER_MODE_ONLY: the kernel's own copy must wait too. */
	uffd = syscall(SYS_userfaultfd, O_CLOEXEC);
	pages = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (fd < 0 || uffd < 0 || pages == MAP_FAILED || ioctl(uffd, UFFDIO_API, &api)) {
		perror("env-park");
		return 1;
	}
	memset(&reg, 0, sizeof(reg));
	reg.range.start = (unsigned long)(pages + page);
	reg.range.len = page;
	reg.mode = UFFDIO_REGISTER_MODE_MISSING;
	if (ioctl(uffd, UFFDIO_REGISTER, &reg) || pthread_create(&thread, NULL, list, NULL)) {
		perror("env-park: register");
		return 1;
	}
	if (read(uffd, &msg, sizeof(msg)) != sizeof(msg) || msg.event != UFFD_EVENT_PAGEFAULT ||
	    msg.arg.pagefault.address - reg.range.start >= (unsigned long)page) {
		fprintf(stderr, "env-park: no fault on the strings' page\n");
		return 1;
	}
	printf("parked\n");
	fflush(stdout);
	for (;;)
		pause();
}
