// Message boxes outside a render: through the host's message suite on the host's main thread, in
// the log on any other thread (hosts accept messages on their main thread only).

#include "messages.hpp"
#include "vantorix/host/host.hpp"
#include "vantorix/ofx/registry.hpp"
#include "vantorix/platform/log.hpp"
#include "vantorix_plugin.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace vantorix::plugin {
namespace {

using ::testing::HasSubstr;

std::unique_ptr<ofx::Plugin> create() { return std::make_unique<VantorixPlugin>(); }
constexpr std::array<ofx::PluginDefinition, 1> kDefinitions{
    {{"vantorix_ofx::vantorix", "com.vantorix.stabilizer", 1, 2, &create}}};
int count() { return ofx::number_of_plugins(kDefinitions); }
OfxPlugin* get(int nth) { return ofx::get_plugin(kDefinitions, nth); }

TEST(MessageBox, HostOnTheMainThreadLogElsewhere) {
    host::Host host;
    host::Module module = host::Module::from_entry_points(&count, &get);
    host::Session session{host, *module.plugin(0)};
    session.set_host();
    ASSERT_EQ(session.load(), 0);  // Load runs on this thread: it becomes the main thread

    log::CaptureSink capture;
    // A "%" in the text is text, not a format.
    show_message_box(MessageKind::Warning, "Title", "100% of C:\\clips\\%s.mov");
    // An information box without a title is the text alone.
    show_message_box(MessageKind::Information, "", "Failed to load preset: x");
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_THAT(messages[0], HasSubstr("OfxMessageWarning vantorix: Title\n\n100% of C:\\clips\\%s.mov"));
    EXPECT_THAT(messages[1], HasSubstr("OfxMessageMessage vantorix: Failed to load preset: x"));
    EXPECT_TRUE(capture.filter(log::Level::Warn).empty());

    std::thread([] {
        show_message_box(MessageKind::Warning, "Elsewhere", "from a worker");
        show_message_box(MessageKind::Information, "", "for your information");
    }).join();
    EXPECT_EQ(host.messages().size(), 2u);
    const auto warnings = capture.filter(log::Level::Warn, "vantorix_ofx::vantorix");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "Elsewhere: from a worker");
    const auto infos = capture.filter(log::Level::Info, "vantorix_ofx::vantorix");
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].message, "for your information");
}

}  // namespace
}  // namespace vantorix::plugin
