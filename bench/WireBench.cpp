// Pass latency over loopback: the plug-in's pass (seven exchanges through the
// host's BACnet client, then the round) against a bare loop that sends the same
// seven encoded requests on one socket and waits for each answer. Both talk to
// one simulated device in this process, in alternation, so drift of the
// machine reaches both alike.
//
//   bench_wire [PASSES [PORT]]  ->  one line on standard error (with PORT, the
//   simulated device is the one that serves 127.0.0.1:PORT, another process):
//   wire passes=.. pass_median_us=.. floor_median_us=.. pass_cpu_median_us=..
//        floor_cpu_median_us=.. client_median_us=.. client_cpu_median_us=..

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <json/value.h>

#include "bacnet/BacnetCodec.h"
#include "devhost/HostAccess.h"
#include "driver/morvak7.h"
#include "driver/morvak7Points.h"
#include "sim/SimulatedDevice.h"

namespace {

double threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double wallMicros() {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The floor: one socket, the seven requests encoded once, each sent and its
// answer awaited before the next.
class BareLoop {
public:
    explicit BareLoop(unsigned short port) {
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ < 0) throw std::runtime_error("bench_wire: no socket");
        timeval bound{1, 0};  // a lost answer must not hang the benchmark
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        if (::connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0)
            throw std::runtime_error("bench_wire: cannot connect the socket");
        std::uint8_t invokeId = 1;
        for (const morvak7Point& point : kMorvak7Points) {
            devhost::BacnetRequest request;
            request.objectType = point.objectType;
            request.instance = static_cast<unsigned int>(point.instance);
            request.property = PROP_PRESENT_VALUE;
            request.arrayIndex = BACNET_ARRAY_ALL;
            requests_.push_back(bacnet::encodeReadProperty(invokeId++, request));
        }
    }
    ~BareLoop() { ::close(socket_); }

    bool pass() {
        for (const auto& request : requests_) {
            if (::send(socket_, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
                return false;
            if (::recv(socket_, buffer_, sizeof(buffer_), 0) <= 0) return false;
        }
        return true;
    }

private:
    int socket_ = -1;
    std::vector<std::vector<std::uint8_t>> requests_;
    std::uint8_t buffer_[bacnet::kMaxDatagram];
};

// The stand-in host's BACnet client alone: the seven exchanges of a pass
// without the plug-in around them, to tell the client's share of a pass.
class ClientLoop {
public:
    explicit ClientLoop(unsigned short port)
        : port_(port), exchange_(devhost::makeUdpExchange(std::chrono::milliseconds(1000))) {}

    bool pass() {
        for (const morvak7Point& point : kMorvak7Points) {
            devhost::BacnetRequest request;
            request.objectType = point.objectType;
            request.instance = static_cast<unsigned int>(point.instance);
            if (exchange_->send("127.0.0.1", port_, request) == 0) return false;
            std::uint8_t slot[4];
            if (exchange_->receive(slot) == 0) return false;
        }
        return true;
    }

private:
    unsigned short port_;
    std::unique_ptr<devhost::BacnetExchange> exchange_;
};

}  // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::unique_ptr<sim::SimulatedDevice> inProcess;
    unsigned short port = argc > 2 ? static_cast<unsigned short>(std::atoi(argv[2])) : 0;
    if (port == 0) {
        inProcess = std::make_unique<sim::SimulatedDevice>();
        port = inProcess->port();
    }

    morvak7 device;
    Json::Value config(Json::objectValue);
    config["address"] = "127.0.0.1";
    config["port"] = port;
    if (!device.Init(std::weak_ptr<KVXController>{}, 1, config)) {
        std::cerr << "bench_wire: the device refused its set-up" << std::endl;
        return 1;
    }
    BareLoop floor(port);
    ClientLoop client(port);

    std::vector<double> passWall, passCpu, floorWall, floorCpu, clientWall, clientCpu;
    const int warmup = 50;
    for (int i = 0; i < warmup + passes; ++i) {
        double wall = wallMicros(), cpu = threadCpuMicros();
        if (!floor.pass()) {
            std::cerr << "bench_wire: the bare loop lost an answer" << std::endl;
            return 1;
        }
        const double floorTook = wallMicros() - wall, floorCpuTook = threadCpuMicros() - cpu;

        wall = wallMicros();
        cpu = threadCpuMicros();
        if (!client.pass()) {
            std::cerr << "bench_wire: the client lost an answer" << std::endl;
            return 1;
        }
        const double clientTook = wallMicros() - wall, clientCpuTook = threadCpuMicros() - cpu;

        wall = wallMicros();
        cpu = threadCpuMicros();
        device.do_sample();
        const double passTook = wallMicros() - wall, passCpuTook = threadCpuMicros() - cpu;
        if (i < warmup) continue;
        floorWall.push_back(floorTook);
        floorCpu.push_back(floorCpuTook);
        passWall.push_back(passTook);
        passCpu.push_back(passCpuTook);
        clientWall.push_back(clientTook);
        clientCpu.push_back(clientCpuTook);
    }
    // Every pass of the plug-in must have completed its round.
    const std::size_t rounds = devhost::stateOf(device).snapshot().published.size();
    if (rounds != static_cast<std::size_t>(warmup + passes)) {
        std::cerr << "bench_wire: " << rounds << " rounds for " << warmup + passes << " passes" << std::endl;
        return 1;
    }
    std::cerr << "wire passes=" << passes << " pass_median_us=" << median(passWall)
              << " floor_median_us=" << median(floorWall) << " pass_cpu_median_us=" << median(passCpu)
              << " floor_cpu_median_us=" << median(floorCpu) << " client_median_us=" << median(clientWall)
              << " client_cpu_median_us=" << median(clientCpu) << std::endl;
    return 0;
}
