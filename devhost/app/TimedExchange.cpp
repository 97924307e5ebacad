/*
 * Forwards each send and receive to an inner exchange and reports its timing and any failure to a
 * shared reporter. A receive is reported against the request of the latest send, so the two must
 * alternate.
 */
#include "devhost/app/TimedExchange.h"

#include "devhost/app/RoundReporter.h"

namespace devhost {

TimedExchange::TimedExchange(std::unique_ptr<BacnetExchange> inner, std::shared_ptr<RoundReporter> reporter)
    : inner_(std::move(inner)), reporter_(std::move(reporter)) {}

int TimedExchange::send(const std::string& address, unsigned short port, const BacnetRequest& request) {
    // Started before the send, so the pass time includes the first request's own cost.
    reporter_->requestStarting();
    // Kept because receive is not told which request it serves.
    request_ = request;
    int sent = 0;
    try {
        sent = inner_->send(address, port, request);
    } catch (...) {
        // Reported here because an exception leaves no return value to judge by; it is then
        // rethrown unchanged to the caller.
        ExchangeFailure failure;
        failure.kind = ExchangeFailure::Kind::NotSent;
        failure.detail = "the client threw";
        reporter_->exchangeFailed(request, failure);
        throw;
    }
    if (sent == 0) reporter_->exchangeFailed(request, inner_->lastFailure());
    if (sent != 0) reporter_->pointTimes().sent(request, PointTimes::Clock::now());
    return sent;
}

int TimedExchange::receive(std::uint8_t (&slot)[4]) {
    const int received = inner_->receive(slot);
    if (received != 0) {
        reporter_->pointTimes().answered(PointTimes::Clock::now());
        reporter_->answerRemarked(request_, inner_->lastRemark());
    } else {
        reporter_->pointTimes().unanswered();
        reporter_->exchangeFailed(request_, inner_->lastFailure());
    }
    return received;
}

}  // namespace devhost
