#include "framework/testing/test_backend.h"

#include <utility>

namespace fw::testing {

namespace {

class TestWindow final : public NativeWindow {
public:
    explicit TestWindow(std::shared_ptr<TestWindowState> state) : m_state(std::move(state)) {}

    Result<void> navigate(std::string const& url) override
    {
        m_state->navigations.push_back(url);
        m_state->url = url;
        return {};
    }
    Result<void> replace_page(std::string const& url) override
    {
        ++m_state->replaced_pages;
        return navigate(url);
    }
    Result<void> show() override
    {
        ++m_state->show_calls;
        if (!m_state->visible || m_state->minimized) {
            m_state->visible = true;
            m_state->minimized = false;
            m_state->active = true;
        }
        return {};
    }
    Result<void> hide() override
    {
        ++m_state->hide_calls;
        m_state->visible = false;
        m_state->active = false;
        return {};
    }
    Result<void> set_focus() override
    {
        ++m_state->focus_calls;
        if (m_state->visible && !m_state->minimized) m_state->active = true;
        return {};
    }
    bool is_visible() const override { return m_state->visible; }
    std::string url() const override { return m_state->url; }
    Result<std::uintptr_t> native_handle() const override { return std::uintptr_t{1}; }
    void set_activation_token(std::string const& token) override { m_state->activation_token = token; }

private:
    std::shared_ptr<TestWindowState> m_state;
};

class TestTray final : public NativeTray {
public:
    explicit TestTray(std::shared_ptr<TestTrayState> state) : m_state(std::move(state)) {}
    ~TestTray() override { m_state->removed = true; }

private:
    std::shared_ptr<TestTrayState> m_state;
};

}  // namespace

std::shared_ptr<TestTrayState> TestRecord::tray(std::string const& id)
{
    for (auto& t : trays)
        if (t->options.id == id) return t;
    return nullptr;
}

void TestRecord::tray_event(std::string const& id, TrayIconEvent::Kind kind)
{
    delegate->tray_icon_event(TrayIconEvent{std::move(kind), id, {}, {}});
}

void TestRecord::choose_menu_item(std::string const& tray_id, std::string const& item_id)
{
    delegate->menu_event(tray_id, MenuEvent{item_id});
}

std::shared_ptr<TestWindowState> TestRecord::window(std::string const& label)
{
    for (auto& w : windows)
        if (w->settings.label == label) return w;
    return nullptr;
}

bool TestRecord::request_close(std::string const& label)
{
    bool prevented_flag = false;
    bool const prevented = delegate->window_event(label, CloseRequested(prevented_flag));
    if (!prevented) {
        if (auto w = window(label)) w->visible = false;
    }
    return prevented;
}

void TestRecord::end_web_process(std::string const& label, window_event::WebProcessTerminated::Reason reason)
{
    std::string page;
    if (auto w = window(label)) page = std::exchange(w->url, std::string());
    delegate->window_event(label, window_event::WebProcessTerminated{reason, std::move(page)});
}

Result<void> TestBackend::start(BackendDelegate& delegate)
{
    if (m_record->start_error) return fail(*m_record->start_error);
    std::lock_guard lock(m_record->mutex);
    m_record->delegate = &delegate;
    m_record->started = true;
    return {};
}

Result<std::unique_ptr<NativeWindow>> TestBackend::create_window(WindowSettings const& settings,
                                                                 std::string const& start_url)
{
    if (m_record->window_error) return fail(*m_record->window_error);
    auto state = std::make_shared<TestWindowState>();
    state->settings = settings;
    state->url = start_url;
    state->visible = settings.visible;
    m_record->windows.push_back(state);
    return std::make_unique<TestWindow>(std::move(state));
}

void TestBackend::run_loop()
{
    for (;;) {
        {
            std::unique_lock lock(m_record->mutex);
            m_record->woken.wait(lock, [&] { return m_record->wake_pending || m_record->stopped; });
            if (m_record->stopped) return;
            m_record->wake_pending = false;
        }
        m_record->delegate->dispatch_posted();
    }
}

void TestBackend::stop_loop()
{
    std::lock_guard lock(m_record->mutex);
    m_record->stopped = true;
    m_record->woken.notify_all();
}

void TestBackend::wake()
{
    std::lock_guard lock(m_record->mutex);
    if (!m_record->started) {
        ++m_record->lost_wakes;
        return;
    }
    m_record->wake_pending = true;
    m_record->woken.notify_all();
}

std::shared_ptr<TestDialog> TestRecord::dialog(std::size_t index)
{
    std::lock_guard lock(mutex);
    return index < dialogs.size() ? dialogs[index] : nullptr;
}

void TestRecord::answer_dialog(std::size_t index, std::optional<FilePath> chosen)
{
    FileDialogDone done;
    {
        std::lock_guard lock(mutex);
        if (index >= dialogs.size() || !dialogs[index]->done) return;
        done = std::exchange(dialogs[index]->done, nullptr);
    }
    done(std::move(chosen));
}

void TestBackend::show_file_dialog(FileDialogRequest const& request, FileDialogDone done)
{
    std::lock_guard lock(m_record->mutex);
    m_record->dialogs.push_back(std::make_shared<TestDialog>(TestDialog{request, std::move(done)}));
    m_record->woken.notify_all();
}

Result<void> TestBackend::show_item_in_folder(std::string const& path)
{
    if (m_record->show_item_error) return fail(*m_record->show_item_error);
    m_record->shown_items.push_back(path);
    return {};
}

Result<std::unique_ptr<NativeTray>> TestBackend::create_tray(TrayOptions const& options)
{
    if (m_record->tray_error) return fail(*m_record->tray_error);
    auto state = std::make_shared<TestTrayState>(TestTrayState{options});
    m_record->trays.push_back(state);
    return std::make_unique<TestTray>(std::move(state));
}

void TestBackend::cleanup()
{
    ++m_record->cleanups;
    for (auto& w : m_record->windows) w->visible = false;
}

}  // namespace fw::testing
