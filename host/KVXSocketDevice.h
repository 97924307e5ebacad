#pragma once

#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>

#include "HostExport.h"
#include "KVXVDevice.h"

// The host's socket-device base.
class KVX_HOST_API KVXSocketDevice : public KVXVDevice {
public:
    KVXSocketDevice();
    ~KVXSocketDevice() override;

    virtual int process(int socket, unsigned char* data, int length);
    virtual int process_data(int socket, unsigned char* data, int length);
    virtual void OnConnected(int socket);
    virtual int RefreshStatus();
    virtual int StartSocket(const std::string& address, unsigned short port);
    virtual void CloseSocket(int socket);
    // The forwarders take the socket number at the time of the call and call
    // the socket-numbered operation of this class directly.
    virtual int SendSocketData(const unsigned char* data, unsigned int length) {
        return KVXSocketDevice::SendSocketData(m_socket, data, length);
    }
    virtual int SendSocketData(int socket, const unsigned char* data, unsigned int length);
    virtual int SendSocketData(const std::vector<boost::asio::const_buffer>& buffers) {
        return KVXSocketDevice::SendSocketData(m_socket, buffers);
    }
    virtual int SendSocketData(int socket, const std::vector<boost::asio::const_buffer>& buffers);

protected:
    int m_socket = -1;
    std::string m_ip;
    bool m_isSocketDevice = false;
};
