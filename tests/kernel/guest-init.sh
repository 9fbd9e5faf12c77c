#!/bin/busybox sh
# The guest's first process: reaches the host's files over virtio-9p, makes
# them the root (read-only, with the guest's own /proc, /sys, /dev and a
# writable /run), runs the host's run.sh there and writes its exit
# status beside it, then powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules); do
    insmod "/lib/modules/$m" || echo "guest: insmod $m failed"
done
opts=trans=virtio,version=9p2000.L,msize=262144
if ! mount -t 9p -o "$opts,ro" host /host; then
    echo "guest: the host's files could not be mounted"
    poweroff -f
fi
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
# The host's /tmp stays as it is (a clone under test may live there); the
# guest's own temporary files go to a tmpfs under /run.
mount -t tmpfs run /host/run
mkdir -p /host/run/out /host/run/tmp /host/run/home /host/dev/shm
mount -t 9p -o "$opts" out /host/run/out
# The kernel that booted, for the host to check against the one it meant.
uname -r >/host/run/out/booted
chroot /host /bin/sh -c 'PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/run/home TMPDIR=/run/tmp sh /run/out/run.sh; echo $? >/run/out/status'
sync
umount /host/run/out
poweroff -f
