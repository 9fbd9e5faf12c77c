/*
 * Builds the dialog and string tables at compile time by including lists of macro calls, and finds
 * entries in them by id. The macros must be defined before the include that uses them. Lookups
 * return pointers into the static tables, so callers do not free them.
 */
#include "resources/dialog_templates.h"

#include "resources/resource_ids.h"
#include "resources/ui_styles.h"

namespace sorv::ui {
namespace {

// L"" before a narrow literal joins with it into a wide one. The braces left open here are closed
// by SORV_DIALOG_END.
#define SORV_DIALOG(id, x, y, w, h, style, exstyle, caption) \
    {                                                        \
        id, x, y, w, h, style, exstyle, L"" caption, {
#define SORV_CHILD(id, x, y, w, h) \
    {                              \
        id, x, y, w, h, SORV_CHILD_DIALOG, 0, nullptr, {
#define SORV_CONTROL(text, id, cls, style, x, y, w, h) {L"" text, id, L"" cls, style, x, y, w, h},
#define SORV_ICON(icon, id, x, y, w, h) \
    {L"", id, L"Static", SORV_STATIC | SORV_SS_ICON, x, y, w, h, icon},
#define SORV_DIALOG_END \
    }                   \
    }                   \
    ,

const DialogTemplate kTemplates[] = {
#include "resources/dialogs.inc"
};

struct StringEntry {
    int id;
    const wchar_t* text;
};
#define SORV_STRING(id, text) {id, L"" text},
const StringEntry kStrings[] = {
#include "resources/strings.inc"
};

}  // namespace

const wchar_t* FindString(int id) {
    // The search is linear, and the first of two equal ids would win.
    for (const StringEntry& s : kStrings) {
        if (s.id == id) return s.text;
    }
    return L"";
}

const DialogTemplate* FindDialogTemplate(int id) {
    for (const DialogTemplate& t : kTemplates) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace sorv::ui
