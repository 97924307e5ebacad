/*
 * Reads BACnet properties over UDP, one request and one answer at a time. A send validates and
 * encodes the request, clears old datagrams from the socket and remembers the peer, request and
 * invoke id. The following receive waits against a fixed deadline and uses those three to tell the
 * answer from strays, which it counts for the timeout's failure text. An answer ends as slot bytes
 * or as a failure, and a stop or a refusal by the peer ends the wait early.
 */
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "bacnet/BacnetCodec.h"
#include "devhost/AnswerSlot.h"
#include "devhost/BacnetExchange.h"
#include "devhost/DatagramTap.h"
#include "devhost/StopWake.h"

namespace devhost {
namespace {

// One UDP socket per device, one confirmed ReadProperty outstanding at a
// time. Callers serialise send and receive (the host's request lock).
class UdpExchange : public BacnetExchange {
public:
    // The invoke id starts at a random value, so a late answer meant for an earlier exchange is
    // unlikely to match. No socket is opened until the first send.
    UdpExchange(std::chrono::milliseconds apduTimeout, std::shared_ptr<const StopWake> stop,
                unsigned short localPort)
        : timeout_(apduTimeout),
          stop_(std::move(stop)),
          localPort_(localPort),
          nextInvokeId_(static_cast<std::uint8_t>(std::random_device{}())) {}

    ~UdpExchange() override {
        if (socket_ >= 0) ::close(socket_);
    }

    int send(const std::string& address, unsigned short port, const BacnetRequest& request) override {
        // Cleared before any check can fail: after a failed send, receive reports NoRequest
        // instead of waiting for an answer to an older request.
        outstanding_ = false;
        failure_ = ExchangeFailure{};
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        if (port == 0) return notSent("port 0");
        if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1)
            return notSent("\"" + address + "\" is not an IPv4 address");
        // openSocket leaves the errno of its failing call in place, and both the text chosen here
        // and sendFailed depend on it.
        if (!openSocket())
            return sendFailed(errno == EADDRINUSE ? "local port " + std::to_string(localPort_) +
                                                        " is taken by another program"
                                                  : "cannot open a UDP socket");

        // The eight-bit counter wraps from 255 to 0. An id is used up even when the encoding or
        // the send then fails.
        const std::uint8_t invokeId = nextInvokeId_++;
        std::uint8_t datagram[bacnet::kMaxReadPropertyRequest];
        const std::size_t length = bacnet::encodeReadProperty(invokeId, request, datagram);
        if (length == 0) return notSent("the object type or instance is beyond what BACnet encodes");
        // Whatever waits in the socket now arrived before this request existed.
        discardPending();
        const ssize_t sent =
            ::sendto(socket_, datagram, length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
        // The tap makes a system call of its own, but only after a successful send, so the errno
        // of a failed sendto reaches sendFailed unchanged.
        if (sent > 0) tapDatagram(true, socket_, peer, datagram, static_cast<std::size_t>(sent));
        if (sent < 0) return sendFailed("");
        if (sent != static_cast<ssize_t>(length)) {
            // A short send sets no errno, so one is supplied for sendFailed to record.
            errno = EMSGSIZE;
            return sendFailed("the datagram went out cut");
        }

        // Stored only once the whole datagram is out; receive matches answers and ICMP errors
        // against these values.
        peer_ = peer;
        request_ = request;
        invokeId_ = invokeId;
        outstanding_ = true;
        return 1;
    }

    int receive(std::uint8_t (&slot)[4]) override {
        failure_ = ExchangeFailure{};
        // The remark is reset here and not in send, so the last one stays readable until the next
        // receive.
        remark_ = AnswerRemark{};
        if (!outstanding_) {
            failure_.kind = ExchangeFailure::Kind::NoRequest;
            return 0;
        }
        outstanding_ = false;  // one answer per request, whatever happens below
        ignored_.clear();
        failureIgnored_ = 0;
        // One deadline covers all turns of the loop, so strays cannot prolong the wait: with 3000
        // ms allowed, a stray after 1000 ms leaves 2000. The steady clock ignores changes of the
        // system time.
        const auto deadline = std::chrono::steady_clock::now() + timeout_;
        for (;;) {
            // Tested before the time left, so a stop is reported as Stopped even when the deadline
            // has passed as well.
            if (stop_ && stop_->triggered()) {
                failure_.kind = ExchangeFailure::Kind::Stopped;
                return 0;
            }
            // The cast drops fractions: 12.7 ms left counts as 12 and polls for 13, while 0.4 ms
            // left counts as 0 and ends the wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                failure_.kind = ExchangeFailure::Kind::NoAnswer;
                failure_.timeoutMs = static_cast<std::uint32_t>(timeout_.count());
                describeIgnored();
                return 0;
            }
            // poll skips negative descriptors, so a missing stop or one without an eventfd needs
            // no separate call.
            pollfd ready[2] = {{socket_, POLLIN, 0}, {stop_ ? stop_->fd() : -1, POLLIN, 0}};
            // Rounded up, so the wait never ends a little before the deadline.
            const int polled = ::poll(ready, 2, static_cast<int>(left.count()) + 1);
            // A signal's EINTR is no failure: the loop goes round and works out the remaining time
            // again.
            if (polled < 0 && errno != EINTR) {
                failure_.kind = ExchangeFailure::Kind::SendFailed;
                failure_.systemError = errno;
                failure_.detail = "waiting for the answer";
                return 0;
            }
            // The socket's error too (an ICMP error of an earlier send) is read
            // below, which clears it; only the stop's readiness goes round.
            if (polled <= 0 || ready[0].revents == 0) continue;

            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            // MSG_TRUNC: the datagram's real length, so a datagram larger than
            // the buffer is seen as one whose BVLC length does not match.
            const ssize_t got = ::recvfrom(socket_, buffer_.data(), buffer_.size(), MSG_TRUNC | MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got < 0) {
                // EAGAIN, or the ICMP error of a send: port unreachable from the
                // device's host says that nothing listens there.
                if (refusedByPeer()) {
                    failure_.kind = ExchangeFailure::Kind::Refused;
                    return 0;
                }
                // The error queue has been emptied by now, so the next poll waits instead of
                // returning at once for the same error.
                continue;
            }
            // With MSG_TRUNC `got` can exceed the bytes actually stored, so the size is capped at
            // the buffer.
            tapDatagram(false, socket_, from, buffer_.data(),
                        std::min(static_cast<std::size_t>(got), buffer_.size()));
            if (!fromPeer(from, fromLength)) {
                noteIgnored(from, fromLength, "not from the device's address and port");
                continue;
            }
            const std::size_t size = static_cast<std::size_t>(got) < buffer_.size()
                                         ? static_cast<std::size_t>(got)
                                         : buffer_.size();
            const bool cut = static_cast<std::size_t>(got) > buffer_.size();
            bacnet::DecodedAnswer answer =
                bacnet::decodeReadPropertyAnswer(buffer_.data(), size, invokeId_, request_);
            // A cut datagram that does not match the request is still just a stray; one that does
            // match ends the receive as undecodable.
            if (cut && answer.kind != bacnet::AnswerKind::NotTheAnswer) {
                answer.kind = bacnet::AnswerKind::Failure;
                answer.failure.kind = ExchangeFailure::Kind::Undecodable;
                answer.failure.detail = "larger than any BACnet/IP datagram";
            }
            switch (answer.kind) {
                // This `continue` belongs to the for loop, so waiting goes on under the same
                // deadline.
                case bacnet::AnswerKind::NotTheAnswer:
                    noteIgnored(from, fromLength, answer.ignoredWhy);
                    continue;
                case bacnet::AnswerKind::Failure:
                    failure_ = std::move(answer.failure);
                    return 0;
                case bacnet::AnswerKind::Value:
                    // The decoder's remark is taken first because fillSlot may replace it with one
                    // about the float range; the other order would lose that.
                    remark_ = std::move(answer.remark);
                    fillSlot(answer, request_.objectType, slot, remark_);
                    return 1;
            }
        }
    }

    ExchangeFailure lastFailure() const override { return failure_; }
    AnswerRemark lastRemark() const override { return remark_; }

private:
    // Distinct sources and reasons kept for the failure's text, a few of them:
    // a flood of strays must not grow the text or the memory.
    static constexpr std::size_t kIgnoredKinds = 4;

    void noteIgnored(const sockaddr_in& from, socklen_t length, const std::string& why) {
        ++failureIgnored_;
        // The question mark stays when the source is not a complete IPv4 address.
        char address[INET_ADDRSTRLEN] = "?";
        if (length == sizeof(from) && from.sin_family == AF_INET)
            ::inet_ntop(AF_INET, &from.sin_addr, address, sizeof(address));
        const std::string key =
            std::string(address) + ":" + std::to_string(ntohs(from.sin_port)) + ": " + why;
        for (auto& kind : ignored_)
            if (kind.first == key) {
                ++kind.second;
                return;
            }
        // Once four distinct texts are held, a new one is counted only in the total.
        if (ignored_.size() < kIgnoredKinds) ignored_.emplace_back(key, 1);
    }

    // "ignored 1 from 127.0.0.1:47808: invoke id 12, expected 11; ignored 2 from ..."
    void describeIgnored() {
        failure_.ignored = failureIgnored_;
        unsigned long named = 0;
        std::string text;
        for (const auto& kind : ignored_) {
            text += (text.empty() ? "" : "; ") + std::string("ignored ") + std::to_string(kind.second) +
                    " from " + kind.first;
            named += kind.second;
        }
        // With 9 ignored and 7 of them named, the text ends in "ignored 2 more". Unnamed strays
        // exist only when the list is full, so the text before the semicolon is not empty.
        if (failureIgnored_ > named) text += "; ignored " + std::to_string(failureIgnored_ - named) + " more";
        failure_.ignoredDetail = std::move(text);
        failureIgnored_ = 0;
        ignored_.clear();
    }

    // Returns 0, send's failure value, so a caller can record the reason and leave in one
    // statement.
    int notSent(std::string why) {
        failure_.kind = ExchangeFailure::Kind::NotSent;
        failure_.detail = std::move(why);
        return 0;
    }

    // With errno as the system left it.
    int sendFailed(std::string what) {
        failure_.kind = ExchangeFailure::Kind::SendFailed;
        failure_.systemError = errno;
        failure_.detail = std::move(what);
        return 0;
    }

    bool openSocket() {
        // The socket is kept from request to request, and its local port with it.
        if (socket_ >= 0) return true;
        socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // ICMP errors reach an unconnected socket only through its error queue.
        const int on = 1;
        if (socket_ >= 0) (void)::setsockopt(socket_, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
        if (socket_ >= 0 && localPort_ != 0) {
            // The address stays zero, which binds the port on all local interfaces.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_port = htons(localPort_);
            if (::bind(socket_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
                // Saved because close may overwrite errno, which the caller still needs.
                const int error = errno;
                ::close(socket_);
                socket_ = -1;
                errno = error;  // the next send tries again
            }
        }
        return socket_ >= 0;
    }

    // Empties the error queue (bounded), which would otherwise keep the
    // socket readable; true when one of its errors was the device's port
    // being unreachable.
    bool refusedByPeer() {
        bool refused = false;
        for (int i = 0; i < 64; ++i) {
            // For an entry of the error queue this receives the destination of the datagram that
            // caused the error, not the sender of the ICMP message.
            sockaddr_in to{};
            std::uint8_t payload[16];
            char control[256];
            iovec part{payload, sizeof(payload)};
            msghdr message{};
            message.msg_name = &to;
            message.msg_namelen = sizeof(to);
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            // Fails without waiting once the queue is empty, which is the usual way out of the
            // loop.
            if (::recvmsg(socket_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_RECVERR) continue;
                sock_extended_err error;
                // Copied out because the control data need not be aligned for the struct.
                std::memcpy(&error, CMSG_DATA(header), sizeof(error));
                // The destination is compared too, so a late error from a device asked earlier
                // does not end the present wait.
                if (error.ee_errno == ECONNREFUSED && to.sin_port == peer_.sin_port &&
                    to.sin_addr.s_addr == peer_.sin_addr.s_addr)
                    refused = true;
            }
        }
        return refused;
    }

    // Bounded: a peer that floods the socket cannot keep a send from going out.
    void discardPending() {
        for (int i = 0; i < 256; ++i) {
            if (::recv(socket_, buffer_.data(), buffer_.size(), MSG_DONTWAIT | MSG_TRUNC) < 0) return;
        }
    }

    // Only the device asked may answer: same IPv4 address, same port.
    bool fromPeer(const sockaddr_in& from, socklen_t length) const {
        return length == sizeof(from) && from.sin_family == AF_INET && from.sin_port == peer_.sin_port &&
               from.sin_addr.s_addr == peer_.sin_addr.s_addr;
    }

    std::chrono::milliseconds timeout_;
    std::shared_ptr<const StopWake> stop_;
    unsigned short localPort_;
    int socket_ = -1;
    std::uint8_t nextInvokeId_;
    std::uint8_t invokeId_ = 0;
    // True only between a successful send and the receive that takes it up.
    bool outstanding_ = false;
    ExchangeFailure failure_;
    AnswerRemark remark_;
    // Counts all strays of one receive, while the list below holds only the distinct texts and
    // their counts.
    unsigned long failureIgnored_ = 0;
    std::vector<std::pair<std::string, unsigned long>> ignored_;
    sockaddr_in peer_{};
    BacnetRequest request_;
    // Shared by receive and discardPending, which is possible because the two calls that use it
    // are serialised.
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(bacnet::kMaxDatagram);
};

}  // namespace

std::unique_ptr<BacnetExchange> makeUdpExchange(std::chrono::milliseconds apduTimeout,
                                                std::shared_ptr<const StopWake> stop,
                                                unsigned short localPort) {
    return std::make_unique<UdpExchange>(apduTimeout, std::move(stop), localPort);
}

}  // namespace devhost
