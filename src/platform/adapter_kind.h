#pragma once
// What kind of network adapter a device name stands for, as the system knows it,
// so adapters the capture library leaves undescribed can still be told apart.
#include <string>

namespace skd::platform {

enum class AdapterKind {
    unknown,  // the system does not know the name (the adapter is gone)
    loopback,
    ethernet,  // a wired card, real or a virtual machine's
    wireless,
    bridge,
    virtual_ethernet,  // one end of a pair joining two network namespaces
    tap,
    virtual_device,  // any other adapter without hardware behind it
};

AdapterKind adapter_kind(const std::string& name);

}  // namespace skd::platform
