#pragma once

#include <memory>

#include "devhost/BacnetExchange.h"

namespace devhost {

class RoundReporter;

// Times the passes of a device and tells its reporter why one failed: a pass
// starts with its first request and ends with the record's hand-over, or with
// a failed send or receive. What the plug-in sees is the inner exchange's.
class TimedExchange : public BacnetExchange {
public:
    TimedExchange(std::unique_ptr<BacnetExchange> inner, std::shared_ptr<RoundReporter> reporter);
    int send(const std::string& address, unsigned short port, const BacnetRequest& request) override;
    int receive(std::uint8_t (&slot)[4]) override;
    ExchangeFailure lastFailure() const override { return inner_->lastFailure(); }
    AnswerRemark lastRemark() const override { return inner_->lastRemark(); }

private:
    std::unique_ptr<BacnetExchange> inner_;
    std::shared_ptr<RoundReporter> reporter_;
    BacnetRequest request_;
};

}  // namespace devhost
