#include "framework/plugins/page_scripts.h"

namespace fw::plugins {

std::string shell_page_script()
{
    return R"js((function () {
  'use strict';
  document.addEventListener('click', function (event) {
    const start = event.target instanceof Element ? event.target : null;
    const link = start && start.closest('a');
    if (!link || link.target !== '_blank') return;
    const href = link.href;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
    event.preventDefault();
    window.__velmo.invoke('plugin:shell|open', { path: href }).catch(function () {});
  }, true);
})();
)js";
}

std::string dialog_page_script()
{
    return R"js((function () {
  'use strict';
  const invoke = window.__velmo.invoke;
  window.alert = function (message) {
    return invoke('plugin:dialog|message', { message: String(message) });
  };
  window.confirm = function (message) {
    return invoke('plugin:dialog|message', { message: String(message), buttons: 'OkCancel' })
      .then(function (answer) { return answer === 'Ok'; });
  };
})();
)js";
}

}  // namespace fw::plugins
