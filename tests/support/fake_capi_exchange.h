// The exchange model as the far end of the fake CAPI library's B channel:
// every data block from the PC goes into the model, and what the model
// writes goes back as B3 blocks (paced by the fake).
#pragma once

#include "../peers/fake_capi/fake_capi.h"
#include "exchange_model.h"
#include "zqflash_fakes.h"

#include <climits>
#include <string>

namespace zq::test {

class ExchangeFarEnd : public FakeCapiFarEnd
{
public:
    ExchangeFarEnd(const std::string &knobs, const std::string &areaDir, const FakeWaitContext *clock)
        : m_clock(clock)
        , m_model(parsed(knobs), exsim::ExchangeModel::Line::Isdn, areaDir,
              [this](const std::string &line) { transcript += line + "\n"; })
    {
    }

    void onConnected() override { m_model.callConnected(); }

    std::vector<std::vector<unsigned char>> onData(const unsigned char *data, std::size_t length) override
    {
        m_model.receive(data, length, m_clock->now());
        std::vector<std::vector<unsigned char>> out;
        for (const auto &o : m_model.takeDue(LLONG_MAX))
            out.emplace_back(o.bytes.begin(), o.bytes.end());
        return out;
    }

    exsim::ExchangeModel &model() { return m_model; }
    std::string transcript;

private:
    static exsim::Knobs parsed(const std::string &text)
    {
        exsim::Knobs k;
        k.parse(text);
        return k;
    }

    const FakeWaitContext *m_clock;
    exsim::ExchangeModel m_model;
};

} // namespace zq::test
