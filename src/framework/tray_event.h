#pragma once
// Events of a tray icon and of menus, as the backends deliver them on the main thread.

#include <string>
#include <variant>

namespace fw {

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Pressed, Released };

struct PhysicalPosition {
    double x = 0, y = 0;
};
struct Rect {
    PhysicalPosition position;
    double width = 0, height = 0;
};

namespace tray_event {
struct Click {
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Released;
};
struct DoubleClick {
    MouseButton button = MouseButton::Left;
};
struct Enter {};
struct Move {};
struct Leave {};
}  // namespace tray_event

struct TrayIconEvent {
    using Kind = std::variant<tray_event::Click, tray_event::DoubleClick, tray_event::Enter, tray_event::Move,
                              tray_event::Leave>;
    Kind kind;
    std::string id;
    PhysicalPosition position;
    Rect rect;
};

struct MenuEvent {
    std::string id;
};

}  // namespace fw
