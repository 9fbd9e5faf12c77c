/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the test DRM driver (sorv_test_dp.c) and the chip server in user
 * space say to each other through /dev/sorv_test_dp: one request for each
 * call of a connector's AUX transfer(), one reply for it.
 */
#ifndef SORV_TEST_DP_H
#define SORV_TEST_DP_H

#include <linux/types.h>

#define SORV_TEST_DP_MAX_PORTS 4
#define SORV_TEST_DP_PIECE     16 /* DP_AUX_MAX_PAYLOAD_BYTES */

/* Read from the device: the message a transfer() was called with. */
struct sorv_test_dp_request {
	__u32 seq;     /* echoed by the reply */
	__u32 port;    /* connector, from 0 */
	__u32 request; /* the AUX request as the kernel's helpers set it */
	__u32 address;
	__u32 size;		       /* 0: an I2C bare address */
	__u32 flags;		       /* SORV_TEST_DP_BY_DRIVER */
	__u8 data[SORV_TEST_DP_PIECE]; /* a write's bytes */
};

/* The driver's own transfer (its detect), not the tool's. */
#define SORV_TEST_DP_BY_DRIVER 0x1

/* After the reply, the port's AUX device goes away (the driver unbound). */
#define SORV_TEST_DP_REMOVE 0x1
/* The port's hot-plug line is down: no sink took the message. */
#define SORV_TEST_DP_NO_SINK 0x2
/* The sink restarted since its last reply: its hot-plug pulse. */
#define SORV_TEST_DP_RESTARTED 0x4
/* Nothing came back on a live line: the driver's own wait runs out. */
#define SORV_TEST_DP_SILENT 0x8

/* Written to the device: what that transfer() returns. */
struct sorv_test_dp_reply {
	__u32 seq;
	__u32 port;
	__s32 ret;   /* bytes, or a negative errno */
	__u32 reply; /* the native and I2C reply bits */
	__u32 flags;
	__u8 data[SORV_TEST_DP_PIECE]; /* a read's bytes */
};

#endif
