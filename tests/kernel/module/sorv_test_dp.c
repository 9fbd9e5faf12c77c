// SPDX-License-Identifier: GPL-2.0
/*
 * sorv_test_dp: a test fixture, never shipped. One DRM device with up to
 * four DisplayPort connectors whose AUX channels lead to a chip server in
 * user space instead of hardware. Each call of a connector's transfer()
 * becomes a request read from /dev/sorv_test_dp, and the server's reply
 * (ACK, NAK, DEFER, a short count, an errno, or silence) is returned as it
 * came, so the kernel's own DP helpers do their retries, pieces, probe
 * reads and errnos as they do with a real sink.
 *
 * Where real drivers differ (a dead hot-plug line, a runtime-suspended GPU,
 * the detect after a sink restarts), this one plays the driver its
 * "driver" parameter names, as read from that kernel's own source; the
 * chip server only says what the wire did.
 *
 * Written for the Sorv AUX-ISP tool's tests against Debian's kernels (6.1
 * and 6.12). GPL-2.0, as code that runs inside the kernel and uses its
 * GPL-only symbols must be.
 */
#include <linux/completion.h>
#include <linux/fs.h>
#include <linux/jiffies.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <linux/delay.h>
#include <linux/i2c.h>
#include <linux/poll.h>
#include <linux/sched.h>
#include <linux/pm_runtime.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

#include <drm/display/drm_dp_helper.h>
#include <drm/drm_connector.h>
#include <drm/drm_drv.h>
#include <drm/drm_file.h>
#include <drm/drm_ioctl.h>
#include <drm/drm_mode_config.h>
#include <drm/drm_modeset_helper_vtables.h>
#include <drm/drm_probe_helper.h>

#include "sorv_test_dp.h"

#define DRIVER_NAME "sorv_test_dp"

static unsigned int ports = 1;
module_param(ports, uint, 0444);
MODULE_PARM_DESC(ports, "DisplayPort connectors (1-4)");

static char *status[SORV_TEST_DP_MAX_PORTS];
static int status_count;
module_param_array(status, charp, &status_count, 0444);
MODULE_PARM_DESC(status, "each connector's detect result: connected, disconnected or unknown");

static char *driver = "i915-6.12";
module_param(driver, charp, 0444);
MODULE_PARM_DESC(driver, "whose transfer() to play: i915, amdgpu or nouveau, -6.1 or -6.12");

static bool detect = true;
module_param(detect, bool, 0444);
MODULE_PARM_DESC(detect, "detect a sink that restarted, where the driver does");

static bool oui;
module_param(oui, bool, 0444);
MODULE_PARM_DESC(oui, "write the driver's own Source OUI on each detect");

static int runpm_ms = -1;
module_param(runpm_ms, int, 0444);
MODULE_PARM_DESC(runpm_ms, "runtime PM's autosuspend delay in ms; -1: no runtime PM");

static char *runpm_control = "auto";
module_param(runpm_control, charp, 0444);
MODULE_PARM_DESC(runpm_control, "power/control as the device starts: auto or on");

/*
 * How often a driver that checks the hot-plug line first tries a message on
 * a dead one: once, refusing it unsent (the test driver still asks the wire,
 * its only view of the line).
 */
#define TDP_REFUSES_UNSENT 1

/*
 * What each driver's transfer() does where they differ:
 * i915 6.1: intel_dp_aux_xfer sends on a dead port, 5 tries of the
 *   hardware's longest wait (4 ms on ICL+), then -ETIMEDOUT; 6.12: it first
 *   asks intel_digital_port_connected_locked(), which polls the line 4-8 ms
 *   (6 here, a guess), and gives -ENXIO. Both take
 *   a display power reference per transfer, so a suspended GPU wakes.
 * amdgpu: get_channel_status (dce_aux.c) sees AUX_SW_HPD_DISCON, which
 *   dm_dp_aux_transfer makes -EIO; it takes no runtime-PM reference, and
 *   that a suspended GPU's AUX then reads as HPD_DISCON is a guess.
 * nouveau: g94/gm200_i2c_aux_xfer: "sink not detected", -ENXIO;
 *   nouveau_connector_aux_xfer: -EBUSY while pm_runtime_suspended().
 * No reply on a live line: i915 waits its 5 tries of 4 ms; amdgpu's and
 * nouveau's 2 ms are a guess of their hardware's timeouts.
 * i915 detects the sink anew from its own hot-plug work here; nouveau 6.12
 * too (nouveau_display_hpd_work -> nouveau_dp_detect), and its detect
 * switches the AUX channel off (drm_dp_dpcd_set_powered) when it finds no
 * sink: the line down, the caps unread, a branch device's SINK_COUNT 0.
 * The kernel's helpers then refuse with -EBUSY before transfer() is called
 * (drm_dp_dpcd_access, drm_dp_i2c_xfer); a detect that finds one opens it.
 * The rows are gfx/linux/driver_personality.cpp's, read again in C;
 * tests/personality_rows_test.cpp holds the two to each other.
 */
struct tdp_personality {
	const char *name;
	int no_sink_errno;
	unsigned int no_sink_tries; /* tries of a message on a dead line */
	unsigned int try_us;
	unsigned int silent_us; /* a live line, no reply: the wait for it */
	int suspended_errno;
	bool loose;		 /* no parent, as nouveau registers it */
	bool named_after_port; /* nouveau from 6.7 */
	bool detects;
	bool closes; /* nouveau 6.12: the channel off without a sink */
};

static const struct tdp_personality personalities[] = {
	{ .name = "i915-6.1",
	  .no_sink_errno = ETIMEDOUT,
	  .no_sink_tries = 5,
	  .try_us = 4000,
	  .silent_us = 20000,
	  .suspended_errno = 0,
	  .loose = false,
	  .named_after_port = false,
	  .detects = true },
	{ .name = "i915-6.12",
	  .no_sink_errno = ENXIO,
	  .no_sink_tries = TDP_REFUSES_UNSENT,
	  .try_us = 6000,
	  .silent_us = 20000,
	  .suspended_errno = 0,
	  .loose = false,
	  .named_after_port = false,
	  .detects = true },
	{ .name = "amdgpu-6.1",
	  .no_sink_errno = EIO,
	  .no_sink_tries = TDP_REFUSES_UNSENT,
	  .try_us = 0,
	  .silent_us = 2000,
	  .suspended_errno = EIO,
	  .loose = false,
	  .named_after_port = false,
	  .detects = false },
	{ .name = "amdgpu-6.12",
	  .no_sink_errno = EIO,
	  .no_sink_tries = TDP_REFUSES_UNSENT,
	  .try_us = 0,
	  .silent_us = 2000,
	  .suspended_errno = EIO,
	  .loose = false,
	  .named_after_port = false,
	  .detects = false },
	{ .name = "nouveau-6.1",
	  .no_sink_errno = ENXIO,
	  .no_sink_tries = TDP_REFUSES_UNSENT,
	  .try_us = 0,
	  .silent_us = 2000,
	  .suspended_errno = EBUSY,
	  .loose = true,
	  .named_after_port = false,
	  .detects = false },
	{ .name = "nouveau-6.12",
	  .no_sink_errno = ENXIO,
	  .no_sink_tries = TDP_REFUSES_UNSENT,
	  .try_us = 0,
	  .silent_us = 2000,
	  .suspended_errno = EBUSY,
	  .loose = true,
	  .named_after_port = true,
	  .detects = true,
	  .closes = true },
};

static const struct tdp_personality *personality;

/*
 * The platform driver the device binds to bears the real driver's name, so
 * that /sys/class/drm/card0/device/driver says i915, amdgpu or nouveau as
 * on a real machine (they are PCI drivers: no clash).
 */
static char driver_name[16];

static int tdp_probe(struct platform_device *pdev)
{
	return 0;
}

/*
 * Nothing to power down: the PM core only tracks the state, which is what
 * pm_runtime_suspended() reads. Callbacks there must be, or the PM core
 * hides power/control (pm_runtime_no_callbacks).
 */
static int tdp_runtime_suspend(struct device *dev)
{
	return 0;
}

static int tdp_runtime_resume(struct device *dev)
{
	return 0;
}

static const struct dev_pm_ops tdp_pm_ops = {
	SET_RUNTIME_PM_OPS(tdp_runtime_suspend, tdp_runtime_resume, NULL)
};

static struct platform_driver tdp_platform_driver = {
	.probe = tdp_probe,
	.driver = { .name = driver_name, .pm = &tdp_pm_ops },
};

static unsigned int silence_ms = 100;
module_param(silence_ms, uint, 0444);
MODULE_PARM_DESC(silence_ms, "how long a transfer waits for the chip server before it times out");

enum slot_state {
	SLOT_IDLE,
	SLOT_WAITING,
	SLOT_TAKEN,
	SLOT_ANSWERED
};

struct tdp_port {
	struct drm_connector connector;
	struct drm_dp_aux aux;
	char aux_name[48];
	bool loose; /* no parent, as nouveau registers it */
	bool registered;
	bool removed;
	struct work_struct remove_work;
	struct work_struct detect_work;
	/*
	 * nouveau 6.12: the plug event of a line that comes back, looked for
	 * every 500 ms for 5 s (the wire tells a line's state only to a
	 * message; quiet in between, so that the tests see the wire settle).
	 */
	struct delayed_work replug_work;
	unsigned int replug_looks;
	bool closed;
	bool closed_by_line;
	bool saw_no_sink; /* a transfer found the line down */
	/* The task running nouveau's detect: its transfers are the driver's. */
	struct task_struct *detecting;
	/* The one message in flight: the AUX core's hw_mutex allows no more. */
	enum slot_state state;
	struct sorv_test_dp_request req;
	struct sorv_test_dp_reply rep;
	struct completion answered;
};

struct tdp_device {
	struct drm_device drm;
	struct tdp_port port[SORV_TEST_DP_MAX_PORTS];
};

static struct platform_device *tdp_pdev;
static struct tdp_device *tdp;
static DEFINE_SPINLOCK(tdp_lock);
static DECLARE_WAIT_QUEUE_HEAD(server_wait);
static bool server_open;
static u32 next_seq;
static unsigned int next_port; /* where the server's next read starts looking */

static enum drm_connector_status parse_status(const char *s)
{
	if (!s || !strcmp(s, "connected"))
		return connector_status_connected;
	if (!strcmp(s, "disconnected"))
		return connector_status_disconnected;
	return connector_status_unknown;
}

/* The names the real drivers give their AUX channels (and I2C adapters). */
static void name_aux(struct tdp_port *p, unsigned int k)
{
	if (!strncmp(personality->name, "amdgpu", 6))
		snprintf(p->aux_name, sizeof(p->aux_name), "AMDGPU DM aux hw bus %u", k);
	else if (personality->named_after_port)
		snprintf(p->aux_name, sizeof(p->aux_name), "DP-%u", k + 1);
	else if (personality->loose)
		snprintf(p->aux_name, sizeof(p->aux_name), "sor-%04x-%04x", 0x10 + k, 0x0f41);
	else
		snprintf(p->aux_name, sizeof(p->aux_name), "AUX %c/DDI %c/PHY %c", 'A' + k, 'A' + k,
			 'A' + k);
}

/* One message on the wire: the chip server's reply, and its flags. */
static ssize_t tdp_wire(struct tdp_port *p, struct drm_dp_aux_msg *msg, u32 *wire_flags)
{
	unsigned long flags;
	long left;
	ssize_t ret;

	*wire_flags = 0;
	spin_lock_irqsave(&tdp_lock, flags);
	/* An unbound device's driver refuses, as drm_dev_enter() makes them. */
	if (p->removed) {
		spin_unlock_irqrestore(&tdp_lock, flags);
		return -ENODEV;
	}
	/* No server: nothing on the wire answers. */
	if (!server_open) {
		spin_unlock_irqrestore(&tdp_lock, flags);
		return -ETIMEDOUT;
	}
	memset(&p->req, 0, sizeof(p->req));
	p->req.seq = ++next_seq;
	p->req.port = p - tdp->port;
	p->req.request = msg->request;
	p->req.address = msg->address;
	p->req.size = msg->size;
	if (p->detecting == current || current_work() == &p->detect_work)
		p->req.flags |= SORV_TEST_DP_BY_DRIVER;
	if (!(msg->request & DP_AUX_I2C_READ) && msg->size)
		memcpy(p->req.data, msg->buffer, msg->size);
	p->state = SLOT_WAITING;
	reinit_completion(&p->answered);
	spin_unlock_irqrestore(&tdp_lock, flags);
	wake_up_interruptible(&server_wait);

	left = wait_for_completion_timeout(&p->answered, msecs_to_jiffies(silence_ms));

	spin_lock_irqsave(&tdp_lock, flags);
	if (p->state != SLOT_ANSWERED) {
		p->state = SLOT_IDLE;
		spin_unlock_irqrestore(&tdp_lock, flags);
		return -ETIMEDOUT;
	}
	p->state = SLOT_IDLE;
	*wire_flags = p->rep.flags;
	ret = p->rep.ret;
	if (ret > (ssize_t)msg->size)
		ret = msg->size;
	if (ret >= 0) {
		msg->reply = p->rep.reply;
		if ((msg->request & DP_AUX_I2C_READ) && ret > 0)
			memcpy(msg->buffer, p->rep.data, ret);
	}
	if (p->rep.flags & SORV_TEST_DP_REMOVE) {
		p->removed = true;
		schedule_work(&p->remove_work);
	}
	spin_unlock_irqrestore(&tdp_lock, flags);
	(void)left;
	return ret;
}

static ssize_t tdp_transfer(struct drm_dp_aux *aux, struct drm_dp_aux_msg *msg)
{
	struct tdp_port *p = container_of(aux, struct tdp_port, aux);
	unsigned int tries;
	u32 wire_flags;
	ssize_t ret;

	if (msg->size > SORV_TEST_DP_PIECE)
		return -E2BIG;
	if (personality->suspended_errno && pm_runtime_suspended(&tdp_pdev->dev))
		return -personality->suspended_errno;
	for (tries = 1;; tries++) {
		ret = tdp_wire(p, msg, &wire_flags);
		if (wire_flags & SORV_TEST_DP_SILENT) {
			usleep_range(personality->silent_us, personality->silent_us + 100);
			return -ETIMEDOUT;
		}
		if (!(wire_flags & SORV_TEST_DP_NO_SINK))
			break;
		p->saw_no_sink = true;
		/* The line dropped: its unplug event makes nouveau 6.12 detect. */
		if (personality->closes && p->detecting != current)
			schedule_work(&p->detect_work);
		/* Each try on a dead line lasts the hardware's whole wait. */
		if (personality->try_us)
			usleep_range(personality->try_us, personality->try_us + 100);
		if (tries >= personality->no_sink_tries)
			return -personality->no_sink_errno;
	}
	if (wire_flags & SORV_TEST_DP_RESTARTED)
		schedule_work(&p->detect_work);
	return ret;
}

static void tdp_set_channel(struct tdp_port *p, bool on)
{
	p->closed = !on;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 10, 0)
	drm_dp_dpcd_set_powered(&p->aux, on);
#endif
}

/*
 * nouveau_dp_detect: the channel on for the reads, the receiver caps and
 * the descriptor (nouveau_dp_probe_dpcd), a branch device's SINK_COUNT
 * (drm_dp_read_sink_count_cap); no sink found, the channel off again. A
 * line that is down is not read by nouveau (nvif_outp_detect): here the
 * caps read finds it so, and no message reaches the chip. Left out: the
 * LTTPR caps, the MST capability, the downstream port info.
 */
static bool tdp_nouveau_detect(struct tdp_port *p)
{
	u8 caps[15], desc[12], count = 0;
	bool found;

	p->detecting = current;
	p->saw_no_sink = false;
	tdp_set_channel(p, true);
	found = drm_dp_dpcd_read(&p->aux, 0x00000, caps, sizeof(caps)) == sizeof(caps);
	if (found)
		found = drm_dp_dpcd_read(&p->aux, 0x00500, desc, sizeof(desc)) > 0;
	if (found && caps[DP_DPCD_REV] >= 0x11 &&
	    (caps[DP_DOWNSTREAMPORT_PRESENT] & DP_DWN_STRM_PORT_PRESENT))
		found = drm_dp_dpcd_readb(&p->aux, DP_SINK_COUNT, &count) == 1 &&
			DP_GET_SINK_COUNT(count) > 0;
	p->closed_by_line = !found && p->saw_no_sink;
	tdp_set_channel(p, found);
	p->detecting = NULL;
	if (!p->closed_by_line)
		p->replug_looks = 0;
	else if (!delayed_work_pending(&p->replug_work) && p->replug_looks++ < 10)
		schedule_delayed_work(&p->replug_work, msecs_to_jiffies(500));
	return found;
}

/*
 * Whether the line is back, asked of the wire with the channel left off
 * and under the AUX lock: the plug event nouveau would get. Only then its
 * detect, which switches the channel on for its reads.
 */
static bool tdp_line_up(struct tdp_port *p)
{
	u8 rev;
	struct drm_dp_aux_msg msg = {
		.address = DP_DPCD_REV, .request = DP_AUX_NATIVE_READ, .buffer = &rev, .size = 1
	};
	u32 wire_flags;

	mutex_lock(&p->aux.hw_mutex);
	p->detecting = current;
	tdp_wire(p, &msg, &wire_flags);
	p->detecting = NULL;
	mutex_unlock(&p->aux.hw_mutex);
	return !(wire_flags & SORV_TEST_DP_NO_SINK);
}

static void tdp_replug_work(struct work_struct *work)
{
	struct tdp_port *p = container_of(to_delayed_work(work), struct tdp_port, replug_work);

	if (!p->closed || !p->closed_by_line)
		return;
	if (!tdp_line_up(p)) {
		if (p->replug_looks++ < 10)
			schedule_delayed_work(&p->replug_work, msecs_to_jiffies(500));
		return;
	}
	if (tdp_nouveau_detect(p)) {
		mutex_lock(&tdp->drm.mode_config.mutex);
		p->connector.status = connector_status_connected;
		mutex_unlock(&tdp->drm.mode_config.mutex);
	}
}

/*
 * The driver's detect of a sink that came back, from its own work and
 * through the kernel's helpers, between the tool's transactions: i915's
 * intel_dp_detect_dpcd (the LTTPR caps, drm_dp_read_dpcd_caps,
 * drm_dp_read_desc, a branch device's SINK_COUNT and downstream info,
 * drm_dp_read_mst_cap) and intel_dp_set_edid (drm_edid_read_ddc). Its
 * failures are its own.
 */
static void tdp_detect_work(struct work_struct *work)
{
	struct tdp_port *p = container_of(work, struct tdp_port, detect_work);
	u8 source_oui[] = { 0x00, 0xaa, 0x01 };
	u8 lttpr[8], caps[15], desc[12], ports[4], count, mst, offset = 0, edid[128];
	struct i2c_msg msgs[] = {
		{ .addr = 0x50, .flags = 0, .len = 1, .buf = &offset },
		{ .addr = 0x50, .flags = I2C_M_RD, .len = sizeof(edid), .buf = edid },
	};

	/*
	 * The driver's own Source OUI first: it lands at the chip's restart,
	 * as the emulated kernel has it, whatever the reads after it cost.
	 */
	if (oui)
		drm_dp_dpcd_write(&p->aux, 0x00300, source_oui, sizeof(source_oui));
	if (detect && personality->closes) {
		bool found = tdp_nouveau_detect(p);

		mutex_lock(&tdp->drm.mode_config.mutex);
		p->connector.status = found ? connector_status_connected :
					      connector_status_disconnected;
		mutex_unlock(&tdp->drm.mode_config.mutex);
		return;
	}
	if (detect && personality->detects) {
		drm_dp_dpcd_read(&p->aux, DP_LT_TUNABLE_PHY_REPEATER_FIELD_DATA_STRUCTURE_REV, lttpr,
				 sizeof(lttpr));
		drm_dp_dpcd_read(&p->aux, 0x00000, caps, sizeof(caps));
		drm_dp_dpcd_read(&p->aux, 0x00500, desc, sizeof(desc));
		if (caps[DP_DOWNSTREAMPORT_PRESENT] & DP_DWN_STRM_PORT_PRESENT) {
			drm_dp_dpcd_readb(&p->aux, DP_SINK_COUNT, &count);
			drm_dp_dpcd_read(&p->aux, DP_DOWNSTREAM_PORT_0, ports, sizeof(ports));
		}
		drm_dp_dpcd_readb(&p->aux, DP_MSTM_CAP, &mst);
		i2c_transfer(&p->aux.ddc, msgs, ARRAY_SIZE(msgs));
	}
}

static void tdp_remove_work(struct work_struct *work)
{
	struct tdp_port *p = container_of(work, struct tdp_port, remove_work);

	if (p->registered) {
		p->registered = false;
		drm_dp_aux_unregister(&p->aux);
	}
}

/* As i915 and amdgpu do: the AUX device's parent is the connector's own. */
static int tdp_late_register(struct drm_connector *connector)
{
	struct tdp_port *p = container_of(connector, struct tdp_port, connector);
	int ret;

	if (!p->loose)
		p->aux.dev = connector->kdev;
	ret = drm_dp_aux_register(&p->aux);
	if (!ret)
		p->registered = true;
	return ret;
}

static void tdp_early_unregister(struct drm_connector *connector)
{
	struct tdp_port *p = container_of(connector, struct tdp_port, connector);

	flush_work(&p->remove_work);
	p->closed_by_line = false;
	cancel_delayed_work_sync(&p->replug_work);
	cancel_work_sync(&p->detect_work);
	if (p->registered) {
		p->registered = false;
		drm_dp_aux_unregister(&p->aux);
	}
}

static enum drm_connector_status tdp_boot_status(struct tdp_port *p)
{
	unsigned int k = p - tdp->port;

	return parse_status(k < status_count ? status[k] : NULL);
}

/* A probe of the connector (sysfs status "detect", an ioctl). */
static enum drm_connector_status tdp_detect(struct drm_connector *connector, bool force)
{
	struct tdp_port *p = container_of(connector, struct tdp_port, connector);

	if (personality->closes && p->registered)
		return tdp_nouveau_detect(p) ? connector_status_connected :
					       connector_status_disconnected;
	return p->connector.status;
}

static int tdp_get_modes(struct drm_connector *connector)
{
	return 0;
}

static const struct drm_connector_funcs tdp_connector_funcs = {
	.detect = tdp_detect,
	.fill_modes = drm_helper_probe_single_connector_modes,
	.destroy = drm_connector_cleanup,
	.late_register = tdp_late_register,
	.early_unregister = tdp_early_unregister,
};

static const struct drm_connector_helper_funcs tdp_connector_helpers = {
	.get_modes = tdp_get_modes,
};

static const struct file_operations tdp_drm_fops = {
	.owner = THIS_MODULE,
	.open = drm_open,
	.release = drm_release,
	.unlocked_ioctl = drm_ioctl,
	.compat_ioctl = drm_compat_ioctl,
	.poll = drm_poll,
	.read = drm_read,
	.llseek = noop_llseek,
};

/* A probe of a connector (sysfs status "detect") validates its modes. */
static const struct drm_mode_config_funcs tdp_mode_config_funcs = {};

static const struct drm_driver tdp_driver = {
	.driver_features = DRIVER_MODESET,
	.fops = &tdp_drm_fops,
	.name = DRIVER_NAME,
	.desc = "DP connectors answered by a chip server (test fixture)",
	.date = "20261217",
	.major = 1,
	.minor = 0,
};

/* The chip server's side: read a request, write its reply. */

static struct tdp_port *take_waiting(void)
{
	unsigned int i;

	for (i = 0; i < ports; i++) {
		struct tdp_port *p = &tdp->port[(next_port + i) % ports];

		if (p->state == SLOT_WAITING) {
			next_port = (next_port + i + 1) % ports;
			p->state = SLOT_TAKEN;
			return p;
		}
	}
	return NULL;
}

static bool any_waiting(void)
{
	unsigned long flags;
	bool found = false;
	unsigned int i;

	spin_lock_irqsave(&tdp_lock, flags);
	for (i = 0; i < ports; i++)
		found |= tdp->port[i].state == SLOT_WAITING;
	spin_unlock_irqrestore(&tdp_lock, flags);
	return found;
}

static ssize_t server_read(struct file *file, char __user *buf, size_t len, loff_t *off)
{
	struct sorv_test_dp_request req;
	struct tdp_port *p;
	unsigned long flags;

	if (len < sizeof(req))
		return -EINVAL;
	for (;;) {
		spin_lock_irqsave(&tdp_lock, flags);
		p = take_waiting();
		if (p)
			req = p->req;
		spin_unlock_irqrestore(&tdp_lock, flags);
		if (p)
			break;
		if (file->f_flags & O_NONBLOCK)
			return -EAGAIN;
		if (wait_event_interruptible(server_wait, any_waiting()))
			return -ERESTARTSYS;
	}
	if (copy_to_user(buf, &req, sizeof(req)))
		return -EFAULT;
	return sizeof(req);
}

static ssize_t server_write(struct file *file, const char __user *buf, size_t len, loff_t *off)
{
	struct sorv_test_dp_reply rep;
	struct tdp_port *p;
	unsigned long flags;

	if (len != sizeof(rep))
		return -EINVAL;
	if (copy_from_user(&rep, buf, sizeof(rep)))
		return -EFAULT;
	if (rep.port >= ports)
		return -EINVAL;
	p = &tdp->port[rep.port];
	spin_lock_irqsave(&tdp_lock, flags);
	/* A reply that came after its transfer timed out is dropped. */
	if (p->state != SLOT_TAKEN || p->req.seq != rep.seq) {
		spin_unlock_irqrestore(&tdp_lock, flags);
		return -ESTALE;
	}
	p->rep = rep;
	p->state = SLOT_ANSWERED;
	complete(&p->answered);
	spin_unlock_irqrestore(&tdp_lock, flags);
	return sizeof(rep);
}

static __poll_t server_poll(struct file *file, poll_table *wait)
{
	poll_wait(file, &server_wait, wait);
	return any_waiting() ? EPOLLIN | EPOLLRDNORM : 0;
}

static int server_open_file(struct inode *inode, struct file *file)
{
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&tdp_lock, flags);
	if (server_open)
		ret = -EBUSY;
	else
		server_open = true;
	spin_unlock_irqrestore(&tdp_lock, flags);
	return ret;
}

static int server_release(struct inode *inode, struct file *file)
{
	unsigned long flags;

	spin_lock_irqsave(&tdp_lock, flags);
	server_open = false;
	spin_unlock_irqrestore(&tdp_lock, flags);
	return 0;
}

static const struct file_operations server_fops = {
	.owner = THIS_MODULE,
	.open = server_open_file,
	.release = server_release,
	.read = server_read,
	.write = server_write,
	.poll = server_poll,
	.llseek = noop_llseek,
};

static struct miscdevice server_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = DRIVER_NAME,
	.fops = &server_fops,
	.mode = 0600,
};

static int tdp_add_connectors(struct tdp_device *t)
{
	unsigned int k;
	int ret;

	for (k = 0; k < ports; k++) {
		struct tdp_port *p = &t->port[k];

		p->loose = personality->loose;
		init_completion(&p->answered);
		INIT_WORK(&p->remove_work, tdp_remove_work);
		INIT_WORK(&p->detect_work, tdp_detect_work);
		INIT_DELAYED_WORK(&p->replug_work, tdp_replug_work);
		name_aux(p, k);
		ret = drm_connector_init(&t->drm, &p->connector, &tdp_connector_funcs,
					 DRM_MODE_CONNECTOR_DisplayPort);
		if (ret)
			return ret;
		drm_connector_helper_add(&p->connector, &tdp_connector_helpers);
		/* What the last detect found, as sysfs "status" shows it. */
		p->connector.status = tdp_boot_status(p);
		p->aux.name = p->aux_name;
		p->aux.drm_dev = &t->drm;
		p->aux.transfer = tdp_transfer;
		drm_dp_aux_init(&p->aux);
		/* As nouveau 6.12's detect at boot left it. */
		if (personality->closes && p->connector.status != connector_status_connected) {
			tdp_set_channel(p, false);
			p->closed_by_line = false;
		}
	}
	return 0;
}

/*
 * Runtime PM as a hybrid laptop's GPU has it (nouveau_drm_probe: autosuspend
 * after 5 s idle). The AUX transfers take no reference, as in nouveau and
 * amdgpu; power/control "on" keeps it awake.
 */
static void tdp_runtime_pm(struct device *dev)
{
	if (runpm_ms < 0)
		return;
	pm_runtime_set_autosuspend_delay(dev, runpm_ms);
	pm_runtime_use_autosuspend(dev);
	pm_runtime_set_active(dev);
	pm_runtime_enable(dev);
	if (!strcmp(runpm_control, "on"))
		pm_runtime_forbid(dev);
	pm_runtime_mark_last_busy(dev);
	pm_request_autosuspend(dev);
}

static int __init tdp_init(void)
{
	int ret;

	unsigned int i;

	if (ports < 1 || ports > SORV_TEST_DP_MAX_PORTS)
		return -EINVAL;
	for (i = 0; i < ARRAY_SIZE(personalities); i++) {
		if (!strcmp(driver, personalities[i].name))
			personality = &personalities[i];
	}
	if (!personality)
		return -EINVAL;
	strscpy(driver_name, personality->name, sizeof(driver_name));
	*strchrnul(driver_name, '-') = '\0';
	ret = platform_driver_register(&tdp_platform_driver);
	if (ret)
		return ret;
	tdp_pdev = platform_device_register_simple(driver_name, -1, NULL, 0);
	if (IS_ERR(tdp_pdev)) {
		platform_driver_unregister(&tdp_platform_driver);
		return PTR_ERR(tdp_pdev);
	}
	if (!devres_open_group(&tdp_pdev->dev, NULL, GFP_KERNEL)) {
		ret = -ENOMEM;
		goto out_pdev;
	}
	tdp = devm_drm_dev_alloc(&tdp_pdev->dev, &tdp_driver, struct tdp_device, drm);
	if (IS_ERR(tdp)) {
		ret = PTR_ERR(tdp);
		goto out_group;
	}
	ret = drmm_mode_config_init(&tdp->drm);
	if (ret)
		goto out_group;
	tdp->drm.mode_config.funcs = &tdp_mode_config_funcs;
	tdp->drm.mode_config.max_width = 4096;
	tdp->drm.mode_config.max_height = 4096;
	ret = tdp_add_connectors(tdp);
	if (ret)
		goto out_group;
	ret = misc_register(&server_dev);
	if (ret)
		goto out_group;
	ret = drm_dev_register(&tdp->drm, 0);
	if (ret)
		goto out_misc;
	tdp_runtime_pm(&tdp_pdev->dev);
	return 0;

out_misc:
	misc_deregister(&server_dev);
out_group:
	devres_release_group(&tdp_pdev->dev, NULL);
out_pdev:
	platform_device_unregister(tdp_pdev);
	platform_driver_unregister(&tdp_platform_driver);
	return ret;
}

static void __exit tdp_exit(void)
{
	if (runpm_ms >= 0)
		pm_runtime_disable(&tdp_pdev->dev);
	drm_dev_unregister(&tdp->drm);
	misc_deregister(&server_dev);
	devres_release_group(&tdp_pdev->dev, NULL);
	platform_device_unregister(tdp_pdev);
	platform_driver_unregister(&tdp_platform_driver);
}

module_init(tdp_init);
module_exit(tdp_exit);

MODULE_DESCRIPTION(
	"Test fixture: DP connectors whose AUX transfers a user-space chip server answers");
MODULE_LICENSE("GPL");
