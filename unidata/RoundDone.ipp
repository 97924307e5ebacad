#pragma once
// Round completion and cache restore.
//
// A host may destroy the device from inside any host call of a round. Each
// round therefore holds the lifeline and, after every host call, leaves at
// once if the device went: nothing of the device may be touched again.

#include <cstring>
#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "host/KVXVDevice.h"
#include "host/ttime.h"
#include "unidata/HostMembers.h"
#include "unidata/Lifeline.h"
#include "unidata/Locks.h"
#include "unidata/Log.h"
#include "unidata/MemberOrder.h"
#include "unidata/ScopeExit.h"

template <typename DataT, typename BaseT, int SampleType>
bool UniDataDevice<DataT, BaseT, SampleType>::LoadFromCache(const unsigned char* data, int length) {
    // A null buffer cannot hold a record: refuse it like a wrong length.
    if (data == nullptr || length != static_cast<int>(sizeof(DataT))) return false;
    const std::shared_ptr<unidata::Lifeline> life = life_;
    // Held across the round, so the restored bytes are the ones it publishes.
    unidata::RoundHold round(roundMutex_);
    std::memcpy(&data_, data, sizeof(DataT));
    unidata::HostMembers::setHasData(*this, true);
    this->RoundDone();
    return true;
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::RoundDone() {
    // A restore on a host thread and a poll pass on the sampling thread both end
    // here; one round at a time keeps the record, the host's round members and
    // the rule batch of one round together.
    const std::shared_ptr<unidata::Lifeline> life = life_;
    unidata::RoundHold round(roundMutex_);
    completeRound(*life);
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::completeRound(unidata::Lifeline& life) {
    typedef unidata::HostMembers Host;
    Host::RuleBatch& batch = Host::ruleBatch(*this);
    // Emptied on every way out, an exception's included, so the next round
    // evaluates only its own rules.
    const auto emptyBatch = unidata::makeScopeExit([&batch, &life] {
        if (!life.gone()) batch.clear();
    });

    Host::setHasData(*this, true);
    Host::setRoundTime(*this, boost::posix_time::second_clock::local_time());
    const ttime stamp = get_ttime(Host::roundTime(*this));
    data_.sample_time = stamp;
    this->KVXVDevice::SendSP(SampleType, reinterpret_cast<const unsigned char*>(&data_), sizeof(DataT),
                             false);
    if (life.gone()) return;

    this->Reset();
    if (life.gone()) return;
    Host::setRoundStatus(*this, 1);
    Host::setThresholdResult(*this, false);
    this->RunCheckThreshold();
    if (life.gone()) return;

    // The mode is written under the round lock, which this round holds; only
    // the check passes of modes 1 and 5 take the layer mutex.
    if (b_mode_ == 1) {
        runSignalMapCheckPass(life);
    } else if (b_mode_ == 5) {
        runThresholdTableCheckPass(life);
    }
    if (life.gone()) return;

    const int count = static_cast<int>(batch.size());
    unidata::logLine("rvSize is ", count);

    const bool evaluation = this->KVXVDevice::DoBatchCheckThreshold(batch);
    if (life.gone()) return;
    Host::setThresholdResult(*this, Host::thresholdResult(*this) || evaluation);
    this->KVXVDevice::SaveDeviceHistory(reinterpret_cast<const unsigned char*>(&data_), sizeof(DataT));
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::runSignalMapCheckPass(unidata::Lifeline& life) {
    // The hook may take time or locks of its own: it runs before the layer mutex.
    this->GenJsonData();
    if (life.gone()) return;
    unidata::OwnLockHold<unidata::Mutex, &unidata::Lifeline::heldLayerLock> layer(mutex_, life);

    // Once the current-value object is one (the first pass makes it so), it
    // and the signal map are walked side by side, both being ordered by name:
    // a lookup per signal would search the object anew. Nothing else writes
    // the object during the pass, and an insertion keeps the walk's place and
    // its end.
    const bool walk = jsonData_.isObject();
    Json::Value::iterator member = jsonData_.begin();
    const Json::Value::iterator members = jsonData_.end();
    for (auto it = aiSignalMap_.begin(); it != aiSignalMap_.end(); ++it) {
        // The map cannot change while the layer mutex is held.
        const std::string& key = it->first;
        const std::string& signalId = it->second.first;
        const std::string& signalName = it->second.second;

        Json::Value* found = nullptr;
        if (walk) {
            int order = 1;
            while (member != members && (order = unidata::compareMemberName(member, key)) < 0) ++member;
            if (member != members && order == 0) {
                found = &*member;
                ++member;
            }
        }
        // Inserting access: a signal without a value gains a null member.
        Json::Value& current = found != nullptr ? *found : jsonData_[key];
        // Anything but a number (a text, say) is no value to check; converting
        // it would throw out of the round.
        if (!current.isNumeric()) continue;
        // The derived id replaces the fourth and the ninth character; an id
        // without them cannot be checked.
        if (signalId.size() < 9) continue;

        std::string derivedId = signalId;
        derivedId[3] = '6';
        derivedId[8] = '1';

        const float value = current.asFloat();
        this->KVXVDevice::CheckThreshold(derivedId, signalName, value, 1);
        if (life.gone()) return;
        CheckAOReport(derivedId, signalId, current.asFloat());
        if (life.gone()) return;
    }
}

template <typename DataT, typename BaseT, int SampleType>
void UniDataDevice<DataT, BaseT, SampleType>::runThresholdTableCheckPass(unidata::Lifeline& life) {
    this->GenJsonData();
    if (life.gone()) return;
    unidata::OwnLockHold<unidata::Mutex, &unidata::Lifeline::heldLayerLock> layer(mutex_, life);
    ThresholdMap* const tables[] = {&upThresholdMap_, &up2ThresholdMap_, &lowThresholdMap_,
                                    &low2ThresholdMap_};
    const bool upper[] = {true, true, false, false};
    for (int i = 0; i < 4; ++i) {
        if (!checkThresholdTable(*tables[i], upper[i], life)) return;
    }
}
