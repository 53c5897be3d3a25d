// The driver's entry points and the device callbacks the host calls: device
// creation with the driver's record, open and close with the two device
// slots, connect and disconnect by mode, and destroy, which detaches the
// device from its slot and call before the record goes.
#include "media_driver.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace zq::media {

namespace {

capi_device *recordOf(cdev *device) { return static_cast<capi_device *>(device->driver_record); }

} // namespace

const char *driverEnter(const Flavour &f)
{
    setFlavour(f);
    if (std::FILE *marker = std::fopen("capi_swiz.ini", "r")) {
        std::fclose(marker);
        setSwiz(true);
        log_printf(logger, 1, "capi: enabled swiz remote mode");
    }
    capi_module_enter();
    return f.driverName;
}

int driverLeave()
{
    capi_module_leave();
    return 1;
}

cdev *cdev_capi_new(void *hostA, const char *channel, void *hostB, void *hostC)
{
    cdev *device = cdev_new(hostA, &cdev_capi_destroy, &cdev_capi_open, &cdev_capi_close, &cdev_capi_connect,
        &cdev_capi_disconnect, &cdev_capi_write, hostB, hostC);
    if (!device)
        return nullptr;
    auto *record = new (std::nothrow) capi_device;
    if (!record) {
        cdev_delete(device);
        return nullptr;
    }
    if (sthread_mutex_init(&record->lock.mutex) != 0) {
        delete record;
        cdev_delete(device);
        return nullptr;
    }
    device->driver_record = record;
    record->host = device;
    device->poll_callback = &keep_alive_func;
    record->bChannel = channel && std::strcmp(channel, "b") == 0 ? 1 : 0;
    log_printf(logger, 1, "%s[%i] cdev_capi_new ok", flavour().prefix, device->device_number);
    return device;
}

void cdev_capi_destroy(cdev *device)
{
    capi_device *record = recordOf(device);
    if (!record)
        return;
    // Cleared as close would, then no thread may still hold the record.
    if (isRegistered() && record->slot >= 0 && record->connectionIndex.load() >= 0)
        channel_disconnect_func(record);
    forgetDevice(record);
    device->driver_record = nullptr;
    sthread_mutex_free(record->lock.mutex);
    delete record;
}

int cdev_capi_open(cdev *device)
{
    capi_device *record = recordOf(device);
    if (!isRegistered() && !capi_module_enter())
        return 0;
    if (!takeSlot(record))
        return 0;
    if (device->mode == 1)
        return 1;
    if (channel_connect_func(record, nullptr))
        return 1;
    freeSlot(record);
    return 0;
}

int cdev_capi_close(cdev *device)
{
    capi_device *record = recordOf(device);
    // The slot is freed even while unregistered.
    if (!isRegistered()) {
        freeSlot(record);
        return 1;
    }
    if (device->mode == 0)
        channel_disconnect_func(record);
    return freeSlot(record) ? 1 : 0;
}

int cdev_capi_connect(cdev *device, const char *number)
{
    if (!isRegistered() && (!capi_module_enter() || !cdev_capi_open(device)))
        return 0;
    if (device->mode == 1)
        return channel_connect_func(recordOf(device), number);
    return 1;
}

int cdev_capi_disconnect(cdev *device)
{
    if (!isRegistered())
        return 0;
    if (device->mode == 1)
        return channel_disconnect_func(recordOf(device));
    return 1;
}

} // namespace zq::media
