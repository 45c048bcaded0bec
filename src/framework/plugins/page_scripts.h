#pragma once
// The scripts the process and dialog plug-ins add to every page.

#include <string>

namespace fw::plugins {

// A click in a link with target "_blank" to an http, https, mailto or tel address is
// cancelled, and the address goes to `plugin:shell|open` (argument `path`).
std::string shell_page_script();

// alert and confirm become calls of `plugin:dialog|message`; confirm answers a Promise
// that yields true when the answer is "Ok".
std::string dialog_page_script();

}  // namespace fw::plugins
