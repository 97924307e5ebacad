#pragma once

#include <stdexcept>
#include <string>

#include "HostExport.h"

// Root interface of every virtual device. The order of the virtual operations
// below is the host's ABI: never reorder, insert or remove one.
class KVX_HOST_API VDeviceInterface {
public:
    virtual double Get_Value(unsigned int id, const std::string& name) const {
        (void)id;
        (void)name;
        throw std::out_of_range("数据未就绪");
    }
    virtual bool LoadFromCache(const std::string& bytes) {
        return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()));
    }
    virtual bool LoadFromCache(const unsigned char* data, int length) = 0;
    virtual unsigned int DataId() const { return m_dataId; }
    virtual const std::string& DeviceType() const { return m_deviceType; }
    virtual int DeviceIoControl(int code, const void* in, int inLength, void* out, int outLength,
                                int& returned) = 0;
    virtual void RoundDone() = 0;
    virtual bool UseControllerDb() { return m_useControllerDb; }
    virtual ~VDeviceInterface() = default;

protected:
    unsigned int m_dataId = 0;
    std::string m_deviceType;
    bool m_useControllerDb = false;
};
