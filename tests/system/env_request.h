/*
 * A request of /dev/env's commands 6 to 8 as the system scenarios' programs
 * make it: the command's record, then the caller's buffer, room for the
 * biggest change set (UENV_CHANGES_MAX), and so for any value or list.
 */
#ifndef ENV_REQUEST_H
#define ENV_REQUEST_H

#include <string.h>

#include "kel_ubootenv.h"

#define ENV_REQUEST_BUFFER	UENV_CHANGES_MAX

union env_request {
	struct uboot_env_value_record value;
	struct uboot_env_change_record change;
	struct uboot_env_list_record list;
	char bytes[sizeof(struct uboot_env_value_record) + ENV_REQUEST_BUFFER];
};

/* The buffer that follows the record `member` of the request `req`. */
#define env_request_buffer(req, member)	((req)->bytes + sizeof((req)->member))

/* The value of KEY among the size bytes of listed strings, or NULL. */
static inline const char *listed(const char *strings, size_t size, const char *key)
{
	size_t key_len = strlen(key), at;

	for (at = 0; at < size; at += strlen(strings + at) + 1)
		if (!strncmp(strings + at, key, key_len) && strings[at + key_len] == '=')
			return strings + at + key_len + 1;
	return NULL;
}

#endif /* ENV_REQUEST_H */
