// The published-property registry.
#include "platform/ui/published.h"

#include <cctype>

#include "platform/base/strings.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/menus.h"
#include "platform/ui/timer.h"

namespace {
// The registry is allocated once and never freed, so lookups keep working while static objects are
// being destroyed. Entries are only appended, in registration order, and GetPropInfo relies on
// that order when it searches from the end.
std::vector<TPropInfo>& Registry() {
  static auto* v = new std::vector<TPropInfo>();
  return *v;
}

// Compares ASCII letters without regard to case, byte by byte, so "caption" matches "Caption".
// Names of different byte length never match.
bool SameNameCI(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The body runs once. Both RegisterPropInfo and GetPropInfo call it first, so the built-ins always
// sit before any caller's entry and lose to it in the reverse search. The flag is set before the
// first registration, so a nested call made during registration returns at once.
void RegisterBuiltIns() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterStringProperty<TComponent>("Name", [](TComponent* c, const std::string& v) { c->SetName(v); },
                                     [](const TComponent* c) { return c->Name(); });
  // Values arrive as int64_t and are narrowed to int32_t for SetTag; the getter widens them back.
  RegisterIntegerProperty<TComponent>("Tag", [](TComponent* c, int64_t v) { c->SetTag(static_cast<int32_t>(v)); },
                                      [](const TComponent* c) { return int64_t(c->Tag()); });
  RegisterStringProperty<TControl>("Caption", [](TControl* c, const std::string& v) { c->SetCaption(v); },
                                   [](const TControl* c) { return c->Caption(); });
  RegisterStringProperty<TControl>("Text", [](TControl* c, const std::string& v) { c->SetText(v); },
                                   [](const TControl* c) { return c->Text(); });
  RegisterStringProperty<TControl>("Hint", [](TControl* c, const std::string& v) { c->SetHint(v); },
                                   [](const TControl* c) { return c->Hint(); });
  RegisterIntegerProperty<TControl>("Left", [](TControl* c, int64_t v) { c->SetLeft(static_cast<int32_t>(v)); },
                                    [](const TControl* c) { return int64_t(c->Left()); });
  RegisterIntegerProperty<TControl>("Top", [](TControl* c, int64_t v) { c->SetTop(static_cast<int32_t>(v)); },
                                    [](const TControl* c) { return int64_t(c->Top()); });
  RegisterIntegerProperty<TControl>("Width", [](TControl* c, int64_t v) { c->SetWidth(static_cast<int32_t>(v)); },
                                    [](const TControl* c) { return int64_t(c->Width()); });
  RegisterIntegerProperty<TControl>("Height", [](TControl* c, int64_t v) { c->SetHeight(static_cast<int32_t>(v)); },
                                    [](const TControl* c) { return int64_t(c->Height()); });
  RegisterIntegerProperty<TControl>("HelpContext",
                                    [](TControl* c, int64_t v) { c->SetHelpContext(static_cast<int32_t>(v)); },
                                    [](const TControl* c) { return int64_t(c->HelpContext()); });
  // Colours and cursors are integer types of the class library.
  RegisterIntegerProperty<TControl>("Color", [](TControl* c, int64_t v) { c->SetColor(static_cast<TColor>(v)); },
                                    [](const TControl* c) { return int64_t(c->Color()); });
  RegisterIntegerProperty<TControl>("Cursor", [](TControl* c, int64_t v) { c->SetCursor(static_cast<TCursor>(v)); },
                                    [](const TControl* c) { return int64_t(c->Cursor()); });
  // Enumeration kinds fall into the default case of SetPropertyFromText, so setting these from
  // text returns false. GetPropInfo still finds them by name.
  for (const char* n : {"Visible", "Enabled", "ShowHint", "ParentShowHint", "ParentColor", "ParentFont", "AutoSize"})
    RegisterOtherProperty<TControl>(n, TTypeKind::tkEnumeration);
  // A tkClass entry can be set from text only when it carries IsStrings and SetStrings.
  for (const char* n : {"Font", "PopupMenu", "Constraints"}) RegisterOtherProperty<TControl>(n, TTypeKind::tkClass);
  RegisterOtherProperty<TControl>("Align", TTypeKind::tkEnumeration);
  RegisterOtherProperty<TControl>("ParentBiDiMode", TTypeKind::tkEnumeration);
  {
    // This entry is built by hand because its setter has to check the ordinal's range before
    // casting.
    TPropInfo p;
    p.Name = "BiDiMode";
    p.Kind = TTypeKind::tkEnumeration;
    // AppliesTo is what GetPropInfo tests. The static_casts in SetOrd and GetOrd are valid only
    // because an entry is handed out only after that test passed.
    p.AppliesTo = [](const TComponent* c) { return dynamic_cast<const TControl*>(c) != nullptr; };
    p.SetOrd = [](TComponent* c, int64_t v) {
      // Only ordinals 0 to 3 are applied. Any other value, for example 5, leaves the current mode
      // unchanged and reports no error.
      if (v >= 0 && v <= 3) static_cast<TControl*>(c)->SetBiDiMode(static_cast<TBiDiMode>(v));
    };
    p.GetOrd = [](const TComponent* c) { return int64_t(static_cast<const TControl*>(c)->BiDiMode()); };
    RegisterPropInfo(std::move(p));
  }
  RegisterOtherProperty<TControl>("Anchors", TTypeKind::tkSet);
  // Event slots are listed as tkMethod so lookups find them. SetPropertyFromText has no case for
  // that kind and returns false.
  for (const char* n : {"OnClick", "OnDblClick", "OnMouseDown", "OnMouseMove", "OnMouseUp", "OnResize"})
    RegisterOtherProperty<TControl>(n, TTypeKind::tkMethod);
  RegisterIntegerProperty<TWinControl>("TabOrder",
                                       [](TWinControl* c, int64_t v) { c->SetTabOrder(static_cast<int32_t>(v)); },
                                       [](const TWinControl* c) { return int64_t(c->TabOrder()); });
  RegisterOtherProperty<TWinControl>("TabStop", TTypeKind::tkEnumeration);

  // Menu items get their own Caption and Hint entries. When two entries share a name, the later
  // one wins only for components that both entries apply to.
  RegisterStringProperty<TMenuItem>("Caption", [](TMenuItem* c, const std::string& v) { c->SetCaption(v); },
                                    [](const TMenuItem* c) { return c->Caption(); });
  RegisterStringProperty<TMenuItem>("Hint", [](TMenuItem* c, const std::string& v) { c->SetHint(v); },
                                    [](const TMenuItem* c) { return c->Hint(); });
  RegisterIntegerProperty<TMenuItem>("ImageIndex",
                                     [](TMenuItem* c, int64_t v) { c->SetImageIndex(static_cast<int32_t>(v)); },
                                     [](const TMenuItem* c) { return int64_t(c->ImageIndex()); });
  RegisterIntegerProperty<TMenuItem>("ShortCut",
                                     [](TMenuItem* c, int64_t v) { c->SetShortCut(static_cast<TShortCut>(v)); },
                                     [](const TMenuItem* c) { return int64_t(c->ShortCut()); });
  RegisterIntegerProperty<TMenuItem>("GroupIndex",
                                     [](TMenuItem* c, int64_t v) { c->SetGroupIndex(static_cast<uint8_t>(v)); },
                                     [](const TMenuItem* c) { return int64_t(c->GroupIndex()); });
  for (const char* n : {"Checked", "RadioItem", "Visible", "Enabled", "AutoCheck", "Default", "Break"})
    RegisterOtherProperty<TMenuItem>(n, TTypeKind::tkEnumeration);
  // The text value is narrowed to uint32_t for SetInterval.
  RegisterIntegerProperty<TTimer>("Interval", [](TTimer* c, int64_t v) { c->SetInterval(static_cast<uint32_t>(v)); },
                                  [](const TTimer* c) { return int64_t(c->Interval()); });
  RegisterIntegerProperty<TColorDialog>("Color", [](TColorDialog* c, int64_t v) { c->SetColor(static_cast<TColor>(v)); },
                                        [](const TColorDialog* c) { return int64_t(c->Color()); });
  // There is only a setter: the dialog's whole list is replaced by the given lines, through the
  // reference that CustomColors() returns.
  RegisterStringsProperty<TColorDialog>("CustomColors", [](TColorDialog* c, const std::vector<std::string>& v) {
    c->CustomColors() = v;
  });
}
}  // namespace

// The built-ins are registered first, so a caller's entry always lands after them and takes
// precedence for any component it applies to.
void RegisterPropInfo(TPropInfo Info) {
  RegisterBuiltIns();
  Registry().push_back(std::move(Info));
}

// A null component or an empty name returns nullptr without touching the registry.
const TPropInfo* GetPropInfo(const TComponent* Component, const std::string& Name) {
  if (!Component || Name.empty()) return nullptr;
  RegisterBuiltIns();
  // The first match from the back wins: a caller's "Caption" for one control class beats the
  // built-in TControl "Caption" for that class only.
  auto& r = Registry();
  // Later registrations are more specific: search from the end.
  for (auto it = r.rbegin(); it != r.rend(); ++it)
    if (SameNameCI(it->Name, Name) && it->AppliesTo && it->AppliesTo(Component)) return &*it;
  return nullptr;
}

// The text is converted according to the entry's kind. If no entry matches, if the kind is not
// handled, or if the accessor it needs is missing, the result is false and nothing changes.
bool SetPropertyFromText(TComponent* Component, const std::string& Name, const std::string& Value) {
  const TPropInfo* p = GetPropInfo(Component, Name);
  if (!p) return false;
  switch (p->Kind) {
    case TTypeKind::tkInteger:
      if (!p->SetOrd) return false;
      // The text goes through StrToInt, so "42" sets the ordinal 42.
      p->SetOrd(Component, StrToInt(Value));
      return true;
    case TTypeKind::tkString:
    case TTypeKind::tkLString:
      if (!p->SetStr) return false;
      p->SetStr(Component, Value);
      return true;
    case TTypeKind::tkClass:
      if (p->IsStrings && p->SetStrings) {
        // A single value becomes a one-line list, so "a" replaces all existing lines with {"a"}.
        p->SetStrings(Component, std::vector<std::string>{Value});
        return true;
      }
      return false;
    default: return false;
  }
}

// Unlike SetPropertyFromText, the whole list is passed on. The entry must be marked IsStrings
// whatever its Kind.
bool SetStringsProperty(TComponent* Component, const std::string& Name, const std::vector<std::string>& Lines) {
  const TPropInfo* p = GetPropInfo(Component, Name);
  if (!p || !p->IsStrings || !p->SetStrings) return false;
  p->SetStrings(Component, Lines);
  return true;
}
