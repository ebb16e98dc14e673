/*
 * Builds the chooser's type list from the format registry and runs the platform file chooser for
 * TOpenQuillotDialog, turning its options into chooser flags and collecting the chosen names. A
 * filter is a '|'-separated list of description and pattern pairs; QxFilterIndexOfName and
 * QxFilterPattern convert between a 1-based entry number and its pattern, and FCurrentIndex with
 * FCurrentPattern hold the entry in use. ShowDialog prepares the template and filter and calls
 * RunFileDialog, which runs the chooser modally. During the run HandleDialogMessage keeps the
 * current type in step and forwards type, folder, selection and close-query events; after it
 * returns, the names and the read-only and extension options are read from the answer.
 */
#include "imaging/dialogs/open_dialog.h"

#include <algorithm>

#include "controls/kv_checks.h"
#include "imaging/dialogs/dialog_controls.h"
#include "imaging/dialogs/message_table.h"
#include "imaging/foundation/helpers.h"
#include "imaging/io/file_formats.h"
#include "platform/ui/timer.h"

namespace {

std::string Lower(std::string S) {
  // The byte goes through unsigned char so that std::tolower is given a valid value for bytes
  // above 127.
  for (char& c : S) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return S;
}

// The 22 options map to the chooser flags of the same names.
const uint32_t kOptionFlags[22] = {
    0x00000001, 0x00000002, 0x00000004, 0x00000008, 0x00000010, 0x00000100, 0x00000200, 0x00000400,
    0x00000800, 0x00001000, 0x00002000, 0x00004000, 0x00008000, 0x00010000, 0x00020000, 0x00040000,
    0x00080000 /* old style: the explorer flag, toggled below */, 0x00100000, 0x00400000, 0x00800000,
    0x02000000, 0x10000000};

// The text from the pattern's second character up to its first ';' (".tif" of "*.tif;*.tiff").
std::string PatternExtension(const std::string& Pattern) {
  // A pattern shorter than two characters has no extension.
  if (Pattern.size() < 2) return {};
  std::string s = Pattern.substr(1);
  size_t semi = s.find(';');
  return semi == std::string::npos ? s : s.substr(0, semi);
}

}  // namespace

// Each format with extensions and a read routine (open) or write routine (save) gives an entry; an
// ExtensionList "TIF;TIFF" becomes "*.tif;*.tiff". Built-in formats also join the common pattern.
// The open kind leads with the common entry and an all-files entry.
std::string QxBuildFilter(TQxFilterKind Kind, TMsgLanguage Language) {
  QxUpdateGifFormatCapability();
  const bool open = Kind == TQxFilterKind::fkOpen;
  std::string common, entries;
  for (int32_t i = 0; i < QxFileFormatCount(); ++i) {
    TQxFileFormatInfo* e = QxFileFormatAt(i);
    if (!e || e->ExtensionList.empty()) continue;
    if (open ? !e->ReadRoutine : !e->WriteRoutine) continue;
    std::string pattern;
    size_t start = 0;
    const std::string& list = e->ExtensionList;
    // Using <= reaches the last segment after the final ';'; empty segments from ";;" or a
    // trailing ';' add nothing.
    while (start <= list.size()) {
      size_t semi = list.find(';', start);
      if (semi == std::string::npos) semi = list.size();
      if (semi > start) pattern += (pattern.empty() ? "*." : ";*.") + Lower(list.substr(start, semi - start));
      start = semi + 1;
    }
    // A list of separators only gives no entry.
    if (pattern.empty()) continue;
    if (e->IsBuiltIn) common += (common.empty() ? "" : ";") + pattern;
    entries += "|" + e->DisplayName + " (" + pattern + ")|" + pattern;
  }
  // AVI is listed for both kinds; MPEG and WMV are added only for opening.
  common += ";*.avi";
  entries += "|" + QxMessageText(125, Language) + " (*.avi)|*.avi";
  if (open) {
    common += ";*.mpg;*.wmv";
    entries += "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
  }
  // Every entry starts with '|', so the first character is dropped; entries is never empty because
  // the AVI entry was added.
  if (!open) return entries.substr(1);
  return QxMessageText(131, Language) + " (" + common + ")|" + common + "|" + QxMessageText(132, Language) +
         " (*.*)|*.*" + entries;
}

// The first place the extension's text occurs anywhere in Filter decides, even inside a
// description. Half the '|' before it, plus one, is the entry: in "Tif (*.tif)|*.tif|Bmp
// (*.bmp)|*.bmp" a .bmp name matches after two bars, giving 2/2+1 = 2.
int32_t QxFilterIndexOfName(const std::string& Filter, const std::string& FileName) {
  std::string name = Lower(FileName);
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  std::string ext = QxLowerFileExtW(name, true);
  // No extension, or none found in Filter, gives entry 1.
  if (ext.empty()) return 1;
  size_t at = Filter.find(ext);
  if (at == std::string::npos) return 1;
  return static_cast<int32_t>(std::count(Filter.begin(), Filter.begin() + static_cast<ptrdiff_t>(at), '|')) / 2 + 1;
}

// Fields count from 0 and entry Index's pattern is field (Index-1)*2+1, so entry 2 reads field 3;
// an Index below 1 or past the list gives empty.
std::string QxFilterPattern(const std::string& Filter, int32_t Index) {
  if (Index < 1) return {};
  int32_t field = 0;
  size_t start = 0;
  while (start <= Filter.size()) {
    size_t bar = Filter.find('|', start);
    if (bar == std::string::npos) bar = Filter.size();
    if (field == (Index - 1) * 2 + 1) return Filter.substr(start, bar - start);
    ++field;
    start = bar + 1;
  }
  return {};
}

// ---- properties ----

// While the chooser runs, the type it shows: it may have followed a typed extension unannounced.
int32_t TOpenQuillotDialog::FilterIndex() const { return FHandle ? FHandle->TypeIndex() : FFilterIndex; }

void TOpenQuillotDialog::SetInitialDir(const std::string& Value) {
  std::string v = Value;
  // A bare root or drive ("/", "C:\") keeps its delimiter; any other folder loses a trailing one.
  bool afterColon = v.size() >= 2 && v[v.size() - 2] == ':';
  if (v.size() > 1 && (v.back() == '/' || v.back() == '\\') && !afterColon) v.pop_back();
  FInitialDir = v;
}

// While the chooser runs, the path it shows now; otherwise the stored name.
std::string TOpenQuillotDialog::FileName() const { return FHandle ? FHandle->FilePath() : FFileName; }

std::string TOpenQuillotDialog::FileSpec() const {
  return FHandle ? FHandle->Spec() : QxExtractFileNameW(FFileName);
}

void TOpenQuillotDialog::SetAlwaysAnimate(bool Value) {
  FAlwaysAnimate = Value;
  // Switching AlwaysAnimate on forces ShowAllFrames; switching it off leaves ShowAllFrames as it
  // is.
  if (Value) ShowAllFrames = true;
}

// ---- running ----

bool TOpenQuillotDialog::ShowDialog() {
  if (OnCreateCustomControls) OnCreateCustomControls(this);
  // OnDestroyCustomControls runs on every way out, also when RunFileDialog raises, pairing with
  // the create event above.
  struct TDone {
    TOpenQuillotDialog* D;
    ~TDone() {
      if (D->OnDestroyCustomControls) D->OnDestroyCustomControls(D);
    }
  } done{this};
  FTemplateName = "IDD_QXTEMPLATE";
  SetPaneTexts();
  PreviewCheck->SetVisible(true);
  // Rebuilt on each show so it follows MsgLanguage and the registry; a Filter the caller set is
  // replaced.
  if (AutoSetFilter) Filter = QxBuildFilter(TQxFilterKind::fkOpen, MsgLanguage);
  return RunFileDialog(false);
}

int32_t TOpenQuillotDialog::OpeningIndex() const {
  // A FilterIndex of 0 means the entry is chosen from the file name.
  const int32_t index = FFilterIndex == 0 ? QxFilterIndexOfName(Filter, FFileName) : FFilterIndex;
  // An index past the list (a format the list lacks) opens on the first entry, not on the last.
  return QxFilterPattern(Filter, index).empty() ? 1 : index;
}

bool TOpenQuillotDialog::RunFileDialog(bool Save) {
  FSaveKind = Save;
  PlayButton->SetVisible(!FAlwaysAnimate);
  PreviewFrameIndex = 0;
  FFiles->Clear();
  FWideFiles.clear();
  // The resolved index is stored, so FilterIndex reports it too.
  if (FFilterIndex == 0) FFilterIndex = QxFilterIndexOfName(Filter, FFileName);
  FCurrentIndex = OpeningIndex();
  FCurrentPattern = QxFilterPattern(Filter, FCurrentIndex);

  TOpenFileNameData d;
  d.Save = Save;
  d.Title = Title;
  d.InitialDir = FInitialDir;
  d.Filter = Filter;
  d.FilterIndex = FCurrentIndex;
  d.FileName = FFileName;
  // Each option sets the flag at its enum position; the old-style option's slot is the explorer
  // flag, and the XOR below flips it, so the explorer flag ends up set only when ofOldStyleDialog
  // is absent.
  const bool oldStyle = Options.Contains(TOpenOption::ofOldStyleDialog);
  uint32_t flags = OFN_ENABLEHOOK;
  for (int i = 0; i < 22; ++i)
    if (Options.Contains(static_cast<TOpenOption>(i))) flags |= kOptionFlags[i];
  flags ^= OFN_EXPLORER;
  d.Flags = flags;
  d.FlagsEx = ShowPlacesBar ? 0 : OFN_EX_NOPLACESBAR;
  // The default extension is DefaultExt, else (old style only) the name's extension, else the
  // current pattern's first one: "*.tif;*.tiff" gives ".tif", stored as "tif".
  std::string ext = DefaultExt;
  if (ext.empty() && oldStyle) ext = QxLowerFileExtW(FFileName, false);
  if (ext.empty()) ext = PatternExtension(QxFilterPattern(Filter, FCurrentIndex));
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  d.DefaultExt = ext;
  if (!FTemplateName.empty()) {
    // Room for the picture panel at the right and the information panel below.
    d.TemplateWidth = FShowPreview ? 245 : 0;
    d.TemplateHeight = 64;
  }
  d.Hook = MakeHook(!oldStyle);
  // A DialogFunction the caller set replaces the global one.
  const TQxFileDialogFunction& fn = DialogFunction ? DialogFunction : QxFileDialogFunction;
  bool ok = RunModal(fn, d);
  // On cancel FileName, Options and the filter index keep their earlier values; the name lists are
  // already cleared.
  if (!ok) return false;
  CollectNames(d.FileName);
  std::string gotExt = QxLowerFileExtW(FFileName, false);
  // Set when the chosen name's extension differs from the default extension used above.
  if (!ext.empty() && Lower(ext) != gotExt) Options.Include(TOpenOption::ofExtensionDifferent);
  else Options.Exclude(TOpenOption::ofExtensionDifferent);
  if (d.Flags & OFN_READONLY) Options.Include(TOpenOption::ofReadOnly);
  else Options.Exclude(TOpenOption::ofReadOnly);
  FFilterIndex = d.FilterIndex;
  // The entry the chooser ended on (also when no chooser window reported its changes).
  FCurrentIndex = d.FilterIndex;
  FCurrentPattern = QxFilterPattern(Filter, FCurrentIndex);
  return true;
}

// A single-select answer is cut at its first NUL. A multi-select answer splits on NUL (space in
// old style), dropping empty pieces: one piece is a whole name; otherwise the first piece is the
// folder. "C:\pics", "a.tif" and "b.tif" give "C:\pics/a.tif" and "C:\pics/b.tif".
void TOpenQuillotDialog::CollectNames(const std::string& Buffer) {
  FFiles->Clear();
  FWideFiles.clear();
  auto add = [this](const std::string& S) {
    FFiles->Add(S);
    FWideFiles.push_back(S);
  };
  if (!Options.Contains(TOpenOption::ofAllowMultiSelect)) {
    FFileName = Buffer.substr(0, Buffer.find('\0'));
    add(FFileName);
    return;
  }
  const char sep = Options.Contains(TOpenOption::ofOldStyleDialog) ? ' ' : '\0';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= Buffer.size()) {
    size_t at = Buffer.find(sep, start);
    if (at == std::string::npos) at = Buffer.size();
    if (at > start) parts.push_back(Buffer.substr(start, at - start));
    start = at + 1;
  }
  if (parts.empty()) return;
  if (parts.size() == 1) {
    FFileName = parts[0];
    add(FFileName);
    return;
  }
  const std::string& folder = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& f = parts[i];
    // A piece starting with a slash, or with a drive such as "D:\x", is kept as it is.
    bool absolute = (!f.empty() && (f[0] == '/' || f[0] == '\\')) || (f.size() >= 4 && f[1] == ':' && f[2] == '\\');
    if (absolute) add(f);
    else add(folder + (folder.empty() || folder.back() == '/' || folder.back() == '\\' ? "" : "/") + f);
  }
  // Reached only with two or more pieces, so the list holds at least one name.
  FFileName = FFiles->Strings(0);
}

std::string TOpenQuillotDialog::EditTextWithFolder() const {
  if (!FHandle) return FFileName;
  // The chooser's folder joined with the name text as typed.
  return QxExtractFilePathW(FHandle->FilePath()) + FHandle->Spec();
}

std::string TOpenQuillotDialog::FirstQuotedName() const {
  if (!FHandle) return {};
  // With the added space, the last unquoted name also ends at a space. A spec such as "\"a b.tif\"
  // \"c.tif\"" gives "a b.tif", since spaces inside quotes are kept; a spec not starting with a
  // quote gives empty.
  std::string spec = FHandle->Spec() + " ";
  if (spec.empty() || spec[0] != '"') return {};
  std::string name;
  bool quoted = false;
  for (char c : spec) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == ' ' && !quoted) break;
    name += c;
  }
  if (name.empty()) return {};
  return QxExtractFilePathW(FHandle->FilePath()) + name;
}

// ---- notifications ----

void TOpenQuillotDialog::HandleDialogMessage(TMessage& M) {
  // A result of 0 lets the chooser go on; only a refused close sets 1 below.
  M.Result = 0;
  const bool explorer = !Options.Contains(TOpenOption::ofOldStyleDialog);
  // In explorer style the pane is set up on CDN_INITDONE instead, so this message goes no further.
  if (M.Msg == WM_INITDIALOG && explorer) return;
  if (M.Msg == WM_NOTIFY && M.LParam) {
    auto* n = reinterpret_cast<TOFNotify*>(M.LParam);
    switch (n->Code) {
      case CDN_TYPECHANGE: {
        int32_t idx = FHandle ? FHandle->TypeIndex() : FCurrentIndex;
        FCurrentPattern = QxFilterPattern(Filter, idx);
        if (FHandle) {
          // The chooser's default extension follows the new type: "*.png" gives ".png".
          std::string ext = PatternExtension(FCurrentPattern);
          FHandle->Perform(CDM_SETDEFEXT, 0, reinterpret_cast<intptr_t>(&ext));
        }
        // The chooser tells only of a type the user picked, and always of a change.
        if (FHandle || idx != FCurrentIndex) {
          FCurrentIndex = idx;
          DoTypeChange();
        }
        break;
      }
      case CDN_TYPEFOLLOWED:
        // The type followed an extension typed into the name, which stays as typed.
        if (FHandle) FCurrentIndex = FHandle->TypeIndex();
        FCurrentPattern = QxFilterPattern(Filter, FCurrentIndex);
        DoTypeFollowed();
        break;
      case CDN_FILEOK: {
        // CanClose sees the names of the pending answer; the lists are emptied again because
        // RunFileDialog collects them once the chooser returns.
        CollectNames(FHandle ? FHandle->FilePath() : FFileName);
        bool ok = CanClose();
        FFiles->Clear();
        FWideFiles.clear();
        if (!ok) {
          M.Result = 1;
          return;
        }
        break;
      }
      case CDN_FOLDERCHANGE: DoFolderChange(); break;
      case CDN_SELCHANGE: DoSelectionChange(); break;
      case CDN_INITDONE:
        // The timer starts only now that the chooser is ready, and DoShow places the pane in it.
        FCurrentPattern = QxFilterPattern(Filter, FCurrentIndex);
        if (FTimer) FTimer->SetEnabled(true);
        DoShow();
        break;
      default: break;
    }
  }
  // Every message not answered above also reaches the base handler.
  TQxCommonDialog::HandleDialogMessage(M);
}

bool TOpenQuillotDialog::CanClose() {
  bool can = true;
  // A handler that clears can keeps the chooser open.
  if (OnCanClose) OnCanClose(this, can);
  return can;
}

void TOpenQuillotDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(this);
}

void TOpenQuillotDialog::DoTypeChange() {
  if (OnTypeChange) OnTypeChange(this);
}

// A caller tracking the type through OnTypeChange is told of a followed type too.
void TOpenQuillotDialog::DoTypeFollowed() {
  if (OnTypeChange) OnTypeChange(this);
}
