// The three exports of a plug-in; ZQMEDIA_FLAVOUR names the build's flavour
// (kCapiFlavour or kUsbFlavour). Everything else is local (exports.map).
#include "media_driver.h"

#ifndef ZQMEDIA_FLAVOUR
#error "ZQMEDIA_FLAVOUR names the plug-in's flavour"
#endif

extern "C" {

// Registers with CAPI and returns the driver's name, registered or not.
__attribute__((visibility("default"))) const char *comm_driver_enter(void)
{
    return zq::media::driverEnter(zq::media::ZQMEDIA_FLAVOUR);
}

// Releases CAPI; returns once the receive thread has ended.
__attribute__((visibility("default"))) int comm_driver_leave(void) { return zq::media::driverLeave(); }

// A new host device with the driver's callbacks and record, or NULL.
__attribute__((visibility("default"))) cdev *comm_driver_new(
    void *host_a, const char *channel, void *host_b, void *host_c)
{
    return zq::media::cdev_capi_new(host_a, channel, host_b, host_c);
}
}
