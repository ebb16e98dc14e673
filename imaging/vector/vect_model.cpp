// The object model of TQuillotVect: records, drawing order, selection, shared bitmaps, polylines,
// angles, hit tests and copying between views.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeindex>

#include "imaging/foundation/bitmap.h"
#include "imaging/foundation/geometry_helpers.h"
#include "imaging/foundation/kernels/dib.h"
#include "imaging/foundation/utils.h"
#include "imaging/vector/vect.h"
#include "platform/base/codepage.h"
#include "platform/base/numeric.h"
#include "platform/graphics/bitmap.h"

// ---------------------------------------------------------------- units and fonts

const char* QxUnitName(TQxUnits Unit) {
  // The names are indexed by the enum's integer value, so their order must follow TQxUnits, and
  // QxUnitCount sizes the table.
  static const char* const kNames[QxUnitCount] = {"pixels", "inches",  "km",         "mt",   "cm",   "mm",
                                                  "microns", "nanometers", "feet", "yards", "miles"};
  const int i = int(Unit);
  // Any value outside the table, a negative one included, gives an empty string instead of a read
  // past either end.
  return i >= 0 && i < QxUnitCount ? kNames[i] : "";
}

// Chooses the code page used to convert a face name to and from bytes. Two charset values map to
// their own pages, and every other charset falls back to 1252.
uint32_t QxCodePageOfCharset(uint8_t Charset) {
  if (Charset == 161) return 1253;
  if (Charset == 204) return 1251;
  return 1252;
}

namespace {
// memcpy writes the four bytes in host byte order and needs no alignment at the destination.
void PutI32(uint8_t* P, int32_t V) { std::memcpy(P, &V, 4); }
int32_t GetI32(const uint8_t* P) {
  int32_t V;
  std::memcpy(&V, P, 4);
  return V;
}
}  // namespace

// Packs a logical font into a fixed block of QxLogFontSize bytes. Five 32-bit fields sit at
// offsets 0 to 16, eight single-byte fields at 20 to 27, and the face name starts at offset 28.
void QxLogFontToBytes(const TQxLogFont& F, uint8_t Out[QxLogFontSize]) {
  // Zeroing the whole block first leaves zero bytes after the face name, and the reader stops at
  // the first of them.
  std::memset(Out, 0, QxLogFontSize);
  PutI32(Out, F.Height);
  PutI32(Out + 4, F.Width);
  PutI32(Out + 8, F.Escapement);
  PutI32(Out + 12, F.Orientation);
  PutI32(Out + 16, F.Weight);
  const uint8_t b[8] = {F.Italic, F.Underline, F.StrikeOut, F.CharSet, F.OutPrecision, F.ClipPrecision, F.Quality,
                        F.PitchAndFamily};
  std::memcpy(Out + 20, b, 8);
  std::string face = Utf8ToCodePage(F.FaceName, QxCodePageOfCharset(F.CharSet));
  // The limit counts bytes after conversion to the charset's code page, not UTF-8 characters.
  if (face.size() > 31) face.resize(31);
  std::memcpy(Out + 28, face.data(), face.size());
}

// Reverses QxLogFontToBytes with the same offsets.
TQxLogFont QxLogFontFromBytes(const uint8_t In[QxLogFontSize]) {
  TQxLogFont F;
  F.Height = GetI32(In);
  F.Width = GetI32(In + 4);
  F.Escapement = GetI32(In + 8);
  F.Orientation = GetI32(In + 12);
  F.Weight = GetI32(In + 16);
  F.Italic = In[20];
  F.Underline = In[21];
  F.StrikeOut = In[22];
  F.CharSet = In[23];
  F.OutPrecision = In[24];
  F.ClipPrecision = In[25];
  F.Quality = In[26];
  F.PitchAndFamily = In[27];
  size_t n = 0;
  while (n < 32 && In[28 + n]) ++n;
  // The charset byte is read above before this line, because it chooses the code page the name is
  // decoded with.
  F.FaceName = CodePageToUtf8(std::string_view(reinterpret_cast<const char*>(In + 28), n),
                              QxCodePageOfCharset(F.CharSet));
  return F;
}

// Weight 700 or more counts as bold: 700 is bold and 600 is not.
TFontStyles QxLogFontStyles(const TQxLogFont& F) {
  TFontStyles S;
  if (F.Weight >= 700) S.Include(TFontStyle::fsBold);
  if (F.Italic) S.Include(TFontStyle::fsItalic);
  if (F.Underline) S.Include(TFontStyle::fsUnderline);
  if (F.StrikeOut) S.Include(TFontStyle::fsStrikeOut);
  return S;
}

// Width stays at its default value. Escapement and orientation both take the font's orientation.
TQxLogFont QxLogFontOf(const TFont& Font) {
  TQxLogFont F;
  F.Height = Font.Height();
  F.Escapement = F.Orientation = Font.Orientation();
  // Only two weights are produced, 700 or 400, so a round trip through QxLogFontStyles keeps the
  // bold flag.
  F.Weight = Font.Style().Contains(TFontStyle::fsBold) ? 700 : 400;
  F.Italic = Font.Style().Contains(TFontStyle::fsItalic);
  F.Underline = Font.Style().Contains(TFontStyle::fsUnderline);
  F.StrikeOut = Font.Style().Contains(TFontStyle::fsStrikeOut);
  F.CharSet = Font.Charset();
  F.FaceName = Font.Name();
  return F;
}

void QxApplyLogFont(const TQxLogFont& F, TFont& Font) {
  // An empty face name falls back to Arial.
  Font.SetName(F.FaceName.empty() ? std::string("Arial") : F.FaceName);
  Font.SetHeight(F.Height);
  Font.SetStyle(QxLogFontStyles(F));
  Font.SetCharset(F.CharSet);
  // Only the escapement is applied; the orientation field is not used here.
  Font.SetOrientation(F.Escapement);
}

// Maps a text quality index through a fixed seven-entry table, and any value of 7 or more gives 0.
uint8_t QxFontQualityOf(uint8_t TextQuality) {
  static const uint8_t kTable[7] = {4, 5, 6, 0, 1, 3, 2};
  return TextQuality < 7 ? kTable[TextQuality] : 0;
}

// ---------------------------------------------------------------- custom object classes

namespace {
// One registered custom class: its name, its factory, and the dynamic type of an object that
// factory made, which lets an instance be traced back to its name.
struct TCustomEntry {
  std::string Name;
  TQxVCustomObjectFactory Factory;
  std::type_index Type{typeid(void)};
};
// The registry is a heap vector reached through a reference to a static pointer. It can be created
// on the first registration, and QxFreeCustomObjectClasses can delete it and reset the pointer.
std::vector<TCustomEntry>*& CustomRegistry() {
  static std::vector<TCustomEntry>* r = nullptr;
  return r;
}
}  // namespace

void QxRegisterCustomObjectClass(const std::string& Name, TQxVCustomObjectFactory Factory) {
  // The registry is created before the factory is checked, so even a call with an empty factory
  // leaves an empty list for later lookups.
  if (!CustomRegistry()) CustomRegistry() = new std::vector<TCustomEntry>();
  if (!Factory) return;
  std::type_index t{typeid(void)};
  // The factory is called once to learn its concrete type, and the probe object is destroyed at
  // the end of this block. If the factory returns null, the type stays void and
  // QxCustomObjectClassName will not find instances of that class.
  if (auto probe = Factory()) {
    const TQxVCustomObject& made = *probe;
    t = std::type_index(typeid(made));
  }
  // Registering a name that exists replaces its factory and type instead of adding a second entry.
  for (auto& e : *CustomRegistry())
    if (e.Name == Name) {
      e.Factory = std::move(Factory);
      e.Type = t;
      return;
    }
  CustomRegistry()->push_back({Name, std::move(Factory), t});
}

// Makes a new instance with the factory registered under Name. It returns null when the registry
// doesn't exist or the name is unknown.
std::unique_ptr<TQxVCustomObject> QxCreateCustomObject(const std::string& Name) {
  if (!CustomRegistry()) return nullptr;
  for (auto& e : *CustomRegistry())
    if (e.Name == Name) {
      auto obj = e.Factory();
      // A new instance starts detached, with no owner, handle -1 and Flag cleared. AddObjectFrom
      // sets the owner and handle when a clone is stored in a view.
      if (obj) {
        obj->Owner = nullptr;
        obj->Handle = -1;
        obj->Flag = false;
      }
      return obj;
    }
  return nullptr;
}

// The match is by dynamic type, so the first entry whose probe had that type gives the name. An
// empty string means no match.
std::string QxCustomObjectClassName(const TQxVCustomObject& Instance) {
  if (!CustomRegistry()) return {};
  const std::type_index t(typeid(Instance));
  for (auto& e : *CustomRegistry())
    if (e.Type == t) return e.Name;
  return {};
}

// After this, QxCreateCustomObject returns null until a class is registered again, which recreates
// the registry.
void QxFreeCustomObjectClasses() {
  delete CustomRegistry();
  CustomRegistry() = nullptr;
}

// ---------------------------------------------------------------- free geometry routines

void QxAngleBox(const TPoint Points[3], TRect& Rect) {
  // Points[1] is the vertex, and the box is centred on it.
  const int32_t vx = Points[1].X, vy = Points[1].Y;
  // The half-width is the distance from the vertex to the larger X of the two arm points. For
  // example, a vertex at X 100 with arms at 130 and 80 gives hw 30, so the box spans 70 to 130.
  const int32_t hw = std::abs(vx - std::max(Points[0].X, Points[2].X));
  const int32_t hh = std::abs(vy - std::max(Points[0].Y, Points[2].Y));
  Rect = TRect(vx - hw, vy - hh, vx + hw, vy + hh);
}

// Counts the set points from the start and stops at the first whose X is QxAngleUnset, so the
// result is 0 to 3.
int32_t TQuillotVect::AnglePointCount(const TPoint Points[3]) {
  int32_t n = 0;
  while (n < 3 && Points[n].X != QxAngleUnset) ++n;
  return n;
}

// ---------------------------------------------------------------- records

TQxVObject* TQuillotVect::ObjectRecord(int32_t Handle) {
  // The template record lives outside FObjects, so it has no index.
  if (Handle == QxHandleTemplate) return &FTemplate;
  // QxHandleLast becomes the highest index. With no objects that index is -1, and the range check
  // below turns it into null.
  if (Handle == QxHandleLast) Handle = int32_t(FObjects.size()) - 1;
  if (Handle < 0 || Handle >= int32_t(FObjects.size())) return nullptr;
  // The pointer stays valid only until FObjects reallocates, which GrowArrays can cause.
  return &FObjects[size_t(Handle)];
}

void TQuillotVect::GrowArrays() {
  // The room doubles when it runs out, so that adding n objects moves fewer than n records in all (a fixed
  // step made a file of many records cost the square of their count); handles stay indexes.
  auto grow = [](auto& V) {
    // Capacity goes to 512 first, then 1024 once 512 records are full. Reserving here means the
    // later push_back in AddObjectFrom does not move the records.
    if (V.capacity() <= V.size()) V.reserve(std::max<size_t>(512, V.size() * 2));
  };
  grow(FObjects);
  grow(FOrder);
}

namespace {
// These kinds are defined by endpoints or point lists. Their corners are left unsorted, since
// swapping x1 and x2 would reverse the line.
bool OrderedKind(TQxVObjectKind K) {
  return K != TQxVObjectKind::qvkLine && K != TQxVObjectKind::qvkRuler && K != TQxVObjectKind::qvkPolyline &&
         K != TQxVObjectKind::qvkLabelledLine;
}
}  // namespace

int32_t TQuillotVect::AddObjectCopy(const TQxVObject& ASource) {
  // The const_cast only serves to share AddObjectFrom. With Take false, every field of the source
  // is copied and none is moved.
  return AddObjectFrom(const_cast<TQxVObject&>(ASource), false);
}

int32_t TQuillotVect::AddObjectFrom(TQxVObject& ASource, bool Take) {
  // A record of no kind only heads a group in a file: stored, it would be saved as a group and the whole
  // file would then read as nothing.
  if (ASource.Kind == TQxVObjectKind::qvkNone) return QxHandleNone;
  // The source may be a record of this view: find it again after the array grew.
  TQxVObject* src = &ASource;
  // The source's index inside FObjects, or -1 when it lives elsewhere: the template, another view,
  // or a temporary.
  int64_t inside = -1;
  if (!FObjects.empty() && src >= FObjects.data() && src < FObjects.data() + FObjects.size())
    inside = src - FObjects.data();
  // Growing may move every record, so a pointer into FObjects taken before this line has to be
  // found again.
  GrowArrays();
  if (inside >= 0) src = &FObjects[size_t(inside)];
  TQxVObject& Source = *src;
  // The template is a member and not in FObjects, so a plain pointer comparison identifies it.
  const bool fromTemplate = src == &FTemplate;
  // What may be large (a memo's text and its formats, a path of points) is moved from a record just read.
  auto Pass = [Take](auto& Field) -> std::decay_t<decltype(Field)> {
    // With Take, the source field is left moved-from, so Take only suits records the caller then
    // discards.
    if (Take) return std::move(Field);
    return Field;
  };
  // The record is built apart and moved in at once, so FObjects never holds a half-filled record.
  TQxVObject c;
  // Every field is kept; only the bitmap reference, the custom instance and the drawing cache are taken
  // over below, as they belong to a table, an owner or the last paint.
  c.x1 = Source.x1, c.y1 = Source.y1, c.x2 = Source.x2, c.y2 = Source.y2;
  c.Kind = Source.Kind;
  c.Transparency = Source.Transparency;
  // User data: objects made from the template (drawn with the mouse) start without any, so that no drawn
  // object answers for the template's block. An explicit copy gets its own copy of a block the source owns
  // (it is saved and pasted with the object and must outlive the source); a caller's block, which no
  // object frees, is handed on as a pointer.
  if (!fromTemplate) {
    c.UserData = Source.UserData;
    c.OwnedUserData = Pass(Source.OwnedUserData);
    c.UserDataLength = Source.UserDataLength;
  }
  c.KeepAspect = Source.KeepAspect;
  c.BlendOperation = Source.BlendOperation;
  c.StartShape = Source.StartShape, c.EndShape = Source.EndShape;
  c.EndShapeWidth = Source.EndShapeWidth, c.EndShapeLength = Source.EndShapeLength;
  c.LabelColor = Source.LabelColor, c.LabelBrushStyle = Source.LabelBrushStyle;
  c.LabelAtEnd = Source.LabelAtEnd, c.LabelFrame = Source.LabelFrame, c.LabelBox = Source.LabelBox;
  c.PenColor = Source.PenColor, c.PenStyle = Source.PenStyle, c.PenWidth = Source.PenWidth;
  c.BrushColor = Source.BrushColor, c.BrushStyle = Source.BrushStyle;
  c.Highlight = Source.Highlight;
  c.StartAngle = Source.StartAngle, c.EndAngle = Source.EndAngle;
  c.BitmapFrame = Source.BitmapFrame;
  c.Text = Pass(Source.Text);
  c.Font = Source.Font;
  c.TextQuality = Source.TextQuality, c.TextAlign = Source.TextAlign;
  c.AutoSize = Source.AutoSize, c.UniformFormat = Source.UniformFormat;
  c.TextPath = Pass(Source.TextPath);
  c.CharAngle = Source.CharAngle, c.Editable = Source.Editable;
  c.CharFormatIndexes = Pass(Source.CharFormatIndexes);
  c.CharFormats = Pass(Source.CharFormats);
  c.LineSpacing = Source.LineSpacing;
  c.MemoFrameColor = Source.MemoFrameColor, c.MemoFrameStyle = Source.MemoFrameStyle;
  c.FixedCharHeight = Source.FixedCharHeight, c.MemoBitmap = Source.MemoBitmap;
  std::copy(Source.MemoMargins, Source.MemoMargins + 4, c.MemoMargins);
  c.CharBackStyle = Source.CharBackStyle;
  // A missing name becomes a present but empty name in the copy.
  c.Name = Source.Name ? *Source.Name : std::string();
  c.Tag = Source.Tag, c.Flags = Source.Flags;
  c.RulerUnit = Source.RulerUnit, c.RulerStyle = Source.RulerStyle;
  c.Points = Pass(Source.Points);
  // Trims the spare room that AddPolylinePoint's doubling may have left.
  c.Points.shrink_to_fit();
  c.PointBounds = Source.PointBounds;
  c.Closed = Source.Closed;
  std::copy(Source.AnglePoints, Source.AnglePoints + 3, c.AnglePoints);
  c.EditStartRect = Source.EditStartRect;
  c.DrawnExtent = Source.DrawnExtent, c.DrawnMargin = Source.DrawnMargin;
  c.SoftShadow = Source.SoftShadow;
  // Cleared here; SetObjBitmapIndex below attaches a slot once the record is stored, and counts
  // that reference.
  c.BitmapIndex = -1;
  const TQxVObjectKind k = Source.Kind;
  // Text-bearing kinds always have a text to edit and draw; a memo's missing text stays missing.
  if (k == TQxVObjectKind::qvkText || k == TQxVObjectKind::qvkLabelledLine || k == TQxVObjectKind::qvkCustom)
    if (!c.Text) c.Text.emplace();
  // Format indexes without a format table get an empty table, so the two are present together.
  if (c.CharFormatIndexes && !c.CharFormats) c.CharFormats.emplace();
  // Box-like kinds are normalised to x1 <= x2 and y1 <= y2. For example, corners (50,10)-(20,40)
  // become (20,10)-(50,40).
  if (OrderedKind(k) && k != TQxVObjectKind::qvkNone) QxOrderCorners(c.x1, c.y1, c.x2, c.y2);

  FObjects.push_back(std::move(c));
  ++FObjectsChange;
  // The handle is the index of the new record, and appending it to FOrder puts the object on top
  // of the drawing order.
  const int32_t h = int32_t(FObjects.size()) - 1;
  FOrder.push_back(h);
  TQxVObject& n = FObjects[size_t(h)];

  // Source may belong to another view. The clone is owned by this view and carries its new handle.
  if (k == TQxVObjectKind::qvkCustom && Source.Custom) {
    n.Custom = Source.Custom->Clone();
    if (n.Custom) {
      n.Custom->Owner = this;
      n.Custom->SetHandle(h);
    }
  }
  // Source is still valid here because GrowArrays reserved room, so push_back did not move
  // records. Its BitmapIndex refers to this view's table. With sharing on, the copy adds a
  // reference to the same slot; with sharing off, it gets a private copy.
  if (k == TQxVObjectKind::qvkBitmap || (k == TQxVObjectKind::qvkMemo && Source.MemoBitmap))
    SetObjBitmapIndex(h, Source.BitmapIndex);
  return h;
}

void TQuillotVect::FreeTextData(TQxVObject& Rec) {
  // Counting the free lets code that holds the text notice that it has since been released.
  ++Rec.TextFrees;
  Rec.MemoLayout.reset();
  Rec.Text.reset();
  Rec.CharFormatIndexes.reset();
  Rec.CharFormats.reset();
}

void TQuillotVect::FreeObjectData(TQxVObject& Rec) {
  ++FObjectsChange;
  // Drops this record's reference to its slot, which frees the bitmap if that was the last one.
  if (Rec.BitmapIndex >= 0) ReleaseSharedBitmap(Rec.BitmapIndex);
  Rec.BitmapIndex = -1;
  Rec.Name.reset();
  Rec.Font.reset();
  FreeTextData(Rec);
  Rec.TextPath.clear();
  Rec.Points.clear();
  Rec.ScreenPoints.clear();
  Rec.SoftShadow = TQxVSoftShadow{};
  Rec.Custom.reset();
  Rec.OwnedUserData.clear();
  Rec.UserData = nullptr;
  Rec.UserDataLength = 0;
}

void TQuillotVect::FreeAllObjectRecords() {
  // Frees the data of each record in the drawing order, then empties the order so that no object
  // is drawn or found by a hit test.
  for (int32_t h : FOrder) FreeObjectData(FObjects[size_t(h)]);
  FOrder.clear();
  ++FObjectsChange;
}

// ---------------------------------------------------------------- selection

void TQuillotVect::AddToSelection(int32_t Handle) {
  // QxHandleLast is resolved before the lookup, so the check below tests the real index.
  if (Handle == QxHandleLast) Handle = LastHandle();
  TQxVObject* r = ObjectRecord(Handle);
  // The template (a negative handle), unknown handles and unselectable objects are ignored.
  // Nothing here prevents duplicates, so SelectObjectsInRect tests IsSelected first.
  if (!r || Handle < 0 || !(r->Flags & qvoSelectable)) return;
  FSelection.push_back(Handle);
}

void TQuillotVect::SelectObject(int32_t Handle) {
  // The event fires even when AddToSelection rejected the handle.
  AddToSelection(Handle);
  if (OnSelectObject) OnSelectObject(this);
}

bool TQuillotVect::IsSelected(int32_t Handle) const {
  if (Handle == QxHandleLast) Handle = LastHandle();
  return std::find(FSelection.begin(), FSelection.end(), Handle) != FSelection.end();
}

void TQuillotVect::RemoveFromSelection(int32_t Handle) {
  if (Handle == QxHandleLast) Handle = LastHandle();
  auto it = std::find(FSelection.begin(), FSelection.end(), Handle);
  // Only the first occurrence is removed. An unknown handle changes nothing and fires no event.
  if (it == FSelection.end()) return;
  FSelection.erase(it);
  FSelection.shrink_to_fit();
  if (OnSelectObject) OnSelectObject(this);
}

void TQuillotVect::ClearSelection() {
  FSelection.clear();
  FSelection.shrink_to_fit();
  if (OnSelectObject) OnSelectObject(this);
}

void TQuillotVect::UnselectAll() {
  // The paint is marked dirty as well, so the selection marks are redrawn.
  ClearSelection();
  SetPaintDirty();
}

// ---------------------------------------------------------------- per-object data

void TQuillotVect::SetObjUserData(int32_t Handle, void* Data) {
  // The record cannot know the size of a caller's block, so any owned copy is dropped and the
  // length reset to 0.
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  r->OwnedUserData.clear();
  r->UserData = Data;
  r->UserDataLength = 0;
  if (Handle != QxHandleTemplate) SetPaintDirty();
}

void TQuillotVect::SetObjUserDataLen(int32_t Handle, int32_t Length) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  // A length makes the record own a copy of the block, so that it can be stored and copied safely.
  if (Length > 0 && r->UserData) {
    const uint8_t* p = static_cast<const uint8_t*>(r->UserData);
    // For example, Length 16 copies 16 bytes from the caller's pointer. The pointer is then
    // dropped, so only the owned copy remains.
    r->OwnedUserData.assign(p, p + Length);
    r->UserData = nullptr;
  } else if (Length <= 0) {
    r->OwnedUserData.clear();
  } else {
    // The record's own block (one read from a stream): it holds what the length states, no less.
    r->OwnedUserData.resize(size_t(Length), 0);
  }
  // A negative length is stored as 0.
  r->UserDataLength = std::max(0, Length);
  if (Handle != QxHandleTemplate) SetPaintDirty();
}

void TQuillotVect::SetObjFont(int32_t Handle, const TFont& Font) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  // The font's colour goes into the pen colour, since the logical font holds none.
  r->Font = QxLogFontOf(Font);
  r->PenColor = Font.Color();
  if (Handle != QxHandleTemplate) SetPaintDirty();
}

TFontStyles TQuillotVect::ObjFontStyles(int32_t Handle) {
  TQxVObject* r = ObjectRecord(Handle);
  // A record without a font gives an empty style set.
  if (!r || !r->Font) return {};
  return QxLogFontStyles(*r->Font);
}

void TQuillotVect::SetObjText(int32_t Handle, const std::string& Text) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  // A replacement, as a free: text lent out for drawing does not go back over it.
  ++r->TextFrees;
  r->Text = Text;
  r->MemoLayout.reset();
  if (r->Kind == TQxVObjectKind::qvkMemo) {
    // The editor keeps one format index per character.
    r->CharFormatIndexes.reset();
    r->CharFormats.reset();
  }
  if (Handle != QxHandleTemplate) SetPaintDirty();
}

// ---------------------------------------------------------------- shared bitmaps

TQxBitmap* TQuillotVect::SharedBitmap(int32_t Index) const {
  // Null for an index out of range or a slot whose bitmap was freed.
  if (Index < 0 || Index >= int32_t(FBitmaps.size())) return nullptr;
  return FBitmaps[size_t(Index)].Bitmap.get();
}

int32_t TQuillotVect::SharedBitmapRefCount(int32_t Index) const {
  if (Index < 0 || Index >= int32_t(FBitmaps.size())) return 0;
  return FBitmaps[size_t(Index)].RefCount;
}

// Searches from the newest slot to the oldest for equal content, so an equal bitmap reuses a slot
// instead of adding one. It returns -1 when none matches.
int32_t TQuillotVect::FindSharedBitmap(TQxBitmap* Bitmap) const {
  if (!Bitmap) return -1;
  for (int32_t i = int32_t(FBitmaps.size()) - 1; i >= 0; --i)
    if (FBitmaps[size_t(i)].Bitmap && QxBitmapsEqual(FBitmaps[size_t(i)].Bitmap.get(), Bitmap)) return i;
  return -1;
}

// Reuses the first slot with neither a bitmap nor references, or appends one. The caller fills in
// the bitmap and the count.
int32_t TQuillotVect::NewSharedBitmapSlot() {
  for (size_t i = 0; i < FBitmaps.size(); ++i)
    if (!FBitmaps[i].Bitmap && FBitmaps[i].RefCount == 0) return int32_t(i);
  FBitmaps.emplace_back();
  return int32_t(FBitmaps.size()) - 1;
}

void TQuillotVect::ReleaseSharedBitmap(int32_t Index) {
  if (Index < 0 || Index >= int32_t(FBitmaps.size())) return;
  TSlot& s = FBitmaps[size_t(Index)];
  // At a count of 1 or less this is the last reference, so the bitmap is freed and the slot
  // becomes free for reuse. Other indexes keep their meaning, since only PackSharedBitmaps
  // compacts the table.
  if (s.RefCount <= 1) {
    s.Bitmap.reset();
    s.RefCount = 0;
  } else {
    --s.RefCount;
  }
}

void TQuillotVect::SetObjBitmapIndex(int32_t Handle, int32_t Index) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  // The old index is saved and cleared first, so each path below releases the old reference
  // exactly once.
  const int32_t old = r->BitmapIndex;
  r->BitmapIndex = -1;
  // An invalid index, or one whose slot is empty, only detaches the object.
  if (Index < 0 || Index >= int32_t(FBitmaps.size()) || !FBitmaps[size_t(Index)].Bitmap) {
    ReleaseSharedBitmap(old);
    if (Handle != QxHandleTemplate) SetPaintDirty();
    return;
  }
  if (FShareBitmaps) {
    // Counted before the old reference goes, so that giving an object its own slot again keeps it.
    ++FBitmaps[size_t(Index)].RefCount;
    ReleaseSharedBitmap(old);
    ObjectRecord(Handle)->BitmapIndex = Index;
  } else {
    // Without sharing, the object gets a private copy: two objects given index 3 end up in two
    // slots, each with a count of 1.
    auto copy = std::make_unique<TQxBitmap>();
    copy->AssignFrom(FBitmaps[size_t(Index)].Bitmap.get());
    // The copy is taken before the release. When Index equals old and old held the last reference,
    // the bitmap is copied before it is freed, and NewSharedBitmapSlot may then reuse that slot.
    ReleaseSharedBitmap(old);
    const int32_t slot = NewSharedBitmapSlot();
    FBitmaps[size_t(slot)].Bitmap = std::move(copy);
    FBitmaps[size_t(slot)].RefCount = 1;
    ObjectRecord(Handle)->BitmapIndex = slot;
  }
  if (Handle != QxHandleTemplate) SetPaintDirty();
}

void TQuillotVect::SetObjBitmap(int32_t Handle, TQxBitmap* Bitmap) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  const int32_t old = r->BitmapIndex;
  r->BitmapIndex = -1;
  if (!Bitmap) {
    ReleaseSharedBitmap(old);
    if (Handle != QxHandleTemplate) SetPaintDirty();
    return;
  }
  // The caller's bitmap is never stored: it is either matched by content or copied, so the caller
  // keeps ownership of it.
  int32_t slot = FShareBitmaps ? FindSharedBitmap(Bitmap) : -1;
  if (slot >= 0) {
    ++FBitmaps[size_t(slot)].RefCount;
    // The count rises before the release, so when slot equals old with a count of 1, it goes to 2
    // and back to 1 instead of being freed.
    ReleaseSharedBitmap(old);
  } else {
    auto copy = std::make_unique<TQxBitmap>();
    copy->AssignFrom(Bitmap);
    // Copying before the release keeps the same order as in SetObjBitmapIndex.
    ReleaseSharedBitmap(old);
    slot = NewSharedBitmapSlot();
    FBitmaps[size_t(slot)].Bitmap = std::move(copy);
    FBitmaps[size_t(slot)].RefCount = 1;
  }
  ObjectRecord(Handle)->BitmapIndex = slot;
  if (Handle != QxHandleTemplate) SetPaintDirty();
}

// Draws on a bitmap of at least 1 by 1 pixel; IconId takes no part.
void TQuillotVect::SetObjBitmapFromIcon(int32_t Handle, int32_t IconId, int32_t Width, int32_t Height) {
  // The system's error icon, drawn here: a red disc with a white cross.
  (void)IconId;
  TQxBitmap b(std::max(1, Width), std::max(1, Height), TQxPixelFormat::qx24RGB);
  b.Fill(0xC0C0C0);
  TBitmap* tb = b.GetTBitmap();
  if (tb) {
    TCanvas* c = tb->Canvas();
    c->Brush()->SetColor(TColor(0xC0C0C0));
    c->FillRect(TRect(0, 0, Width, Height));
    c->Brush()->SetColor(TColor(0x0000E0));
    c->Pen()->SetColor(TColor(0x000080));
    // For a 64 by 64 bitmap, the disc spans 8 to 56, the cross runs between 24 and 40, and the
    // cross's pen is 5 pixels wide.
    c->Ellipse(Width / 8, Height / 8, Width - Width / 8, Height - Height / 8);
    c->Pen()->SetColor(clWhite);
    c->Pen()->SetWidth(std::max(1, Width / 12));
    c->MoveTo(Width * 3 / 8, Height * 3 / 8);
    c->LineTo(Width * 5 / 8, Height * 5 / 8);
    c->MoveTo(Width * 5 / 8, Height * 3 / 8);
    c->LineTo(Width * 3 / 8, Height * 5 / 8);
    // The canvas drawing is copied back into the pixel buffer before SetObjBitmap copies the
    // bitmap.
    b.SyncFromTBitmap();
  }
  // b is local, but SetObjBitmap copies it or reuses an equal shared bitmap, so nothing refers to
  // b afterwards.
  SetObjBitmap(Handle, &b);
}

void TQuillotVect::PackSharedBitmaps() {
  // Maps each old slot to its new index, with -1 for empty slots, which are dropped.
  std::vector<int32_t> map(FBitmaps.size(), -1);
  std::vector<TSlot> packed;
  for (size_t i = 0; i < FBitmaps.size(); ++i) {
    if (!FBitmaps[i].Bitmap) continue;
    map[i] = int32_t(packed.size());
    packed.push_back(std::move(FBitmaps[i]));
  }
  FBitmaps = std::move(packed);
  auto renumber = [&](TQxVObject& r) {
    // For example, slots [A, empty, B] become [A, B], so an object on slot 2 moves to slot 1. An
    // index beyond the old table becomes -1.
    if (r.BitmapIndex >= 0) r.BitmapIndex = r.BitmapIndex < int32_t(map.size()) ? map[size_t(r.BitmapIndex)] : -1;
  };
  renumber(FTemplate);
  // Every record in FObjects is renumbered, not only those in the drawing order.
  for (auto& r : FObjects) renumber(r);
}

// ---------------------------------------------------------------- polylines

void TQuillotVect::ClearPolylinePoints(TQxVObject& Rec) {
  Rec.Points.clear();
  Rec.ScreenPoints.clear();
  Rec.PointBounds = TRect(0, 0, 0, 0);
}

void TQuillotVect::AddPolylinePoint(int32_t Handle, int32_t X, int32_t Y) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  // A point equal to the last one is skipped, so clicks in one place don't add zero-length
  // segments.
  if (!r->Points.empty() && r->Points.back().X == X && r->Points.back().Y == Y) return;
  // Room doubles: 0 becomes 2, and 2 becomes 6.
  if (r->Points.size() == r->Points.capacity()) r->Points.reserve(2 * (r->Points.size() + 1));
  r->Points.push_back(TPoint(X, Y));
  // For the first point, reversed bounds (x1 > x2) collapse to that point. Otherwise the rectangle
  // grows to include it.
  if (r->Points.size() == 1 && r->x1 > r->x2) {
    r->x1 = r->x2 = X;
    r->y1 = r->y2 = Y;
  } else {
    r->x1 = std::min(r->x1, X);
    r->y1 = std::min(r->y1, Y);
    r->x2 = std::max(r->x2, X);
    r->y2 = std::max(r->y2, Y);
  }
  // Point bounds match the object's rectangle at this stage, so PolylineScale gives 1.
  r->PointBounds = TRect(r->x1, r->y1, r->x2, r->y2);
}

// Scales from the points' own bounds to the object's rectangle. For example, points spanning 0 to
// 100 on a rectangle from 10 to 210 give SX 2. A zero span gives 1.
void TQuillotVect::PolylineScale(const TQxVObject& Rec, double& SX, double& SY) const {
  // Bounds and points may lie at the two ends of the coordinate range: differences in double.
  const double w = double(Rec.PointBounds.Right) - Rec.PointBounds.Left;
  const double h = double(Rec.PointBounds.Bottom) - Rec.PointBounds.Top;
  SX = w != 0 ? (double(Rec.x2) - Rec.x1) / w : 1.0;
  SY = h != 0 ? (double(Rec.y2) - Rec.y1) / h : 1.0;
}

void TQuillotVect::RefreshPolylineBounds(TQxVObject& Rec) {
  if (Rec.Points.empty()) return;
  double sx, sy;
  PolylineScale(Rec, sx, sy);
  // The seeds are reversed extremes, so the first point sets all four edges. out tracks the mapped
  // points and raw tracks the stored ones.
  TRect out(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN), raw = out;
  for (const TPoint& p : Rec.Points) {
    // Each point is mapped as it is drawn: its offset from the raw left edge, scaled, then added
    // to x1. The result is clamped to the int32 range before conversion.
    const int32_t x = int32_t(std::clamp<double>(Rec.x1 + Round((double(p.X) - Rec.PointBounds.Left) * sx), INT32_MIN, INT32_MAX));
    const int32_t y = int32_t(std::clamp<double>(Rec.y1 + Round((double(p.Y) - Rec.PointBounds.Top) * sy), INT32_MIN, INT32_MAX));
    out = TRect(std::min(out.Left, x), std::min(out.Top, y), std::max(out.Right, x), std::max(out.Bottom, y));
    raw = TRect(std::min(raw.Left, p.X), std::min(raw.Top, p.Y), std::max(raw.Right, p.X),
                std::max(raw.Bottom, p.Y));
  }
  // The rectangle now encloses exactly the mapped points, and PointBounds the stored ones, so
  // later scaling stays consistent.
  Rec.x1 = out.Left, Rec.y1 = out.Top, Rec.x2 = out.Right, Rec.y2 = out.Bottom;
  Rec.PointBounds = raw;
}

// ---------------------------------------------------------------- hit tests

double TQuillotVect::BitmapObjectDistance(const TQxVObject& Rec, int32_t X, int32_t Y) {
  // The rectangle counts as filled, so any point inside it gives 0.
  double d = QxDistanceToRectOutline(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2, true, Rec.PenWidth);
  // The pixel is checked only for a point inside the rectangle, and only when alpha testing is on.
  if (d != 0 || !AlphaHitTest) return d;
  TQxBitmap* b = SharedBitmap(Rec.BitmapIndex);
  if (!b || !b->HasAlphaChannel() || b->Width() <= 0 || b->Height() <= 0) return d;
  // For a 200-wide object over a 100-pixel bitmap, fx is 2, so an offset of 50 gives column 25.
  const double fx = double(Rec.x2 - Rec.x1) / b->Width(), fy = double(Rec.y2 - Rec.y1) / b->Height();
  int32_t bx = fx != 0 ? int32_t(Round((X - Rec.x1) / fx)) : 0;
  int32_t by = fy != 0 ? int32_t(Round((Y - Rec.y1) / fy)) : 0;
  bx = QxClampInt(bx, 0, b->Width() - 1);
  by = QxClampInt(by, 0, b->Height() - 1);
  // A transparent pixel counts as a distance of 1000, not as inside.
  return b->GetAlpha(bx, by) != 0 ? 0 : 1000;
}

double TQuillotVect::ObjectDistance(const TQxVObject& Rec, int32_t X, int32_t Y) {
  switch (Rec.Kind) {
    case TQxVObjectKind::qvkLine:
    case TQxVObjectKind::qvkLabelledLine: {
      double d = QxDistanceToSegment(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2);
      // Half the pen width is subtracted, so a click on a thick line's edge gives 0.
      if (Rec.PenWidth > 1) d = std::max(0.0, d - Rec.PenWidth / 2.0);
      // The label box counts as filled, and the nearer of the line and the label gives the
      // distance.
      if (Rec.Kind == TQxVObjectKind::qvkLabelledLine)
        d = std::min(d, QxDistanceToRectOutline(X, Y, Rec.LabelBox.Left, Rec.LabelBox.Top, Rec.LabelBox.Right,
                                                Rec.LabelBox.Bottom, true, 1));
      return d;
    }
    case TQxVObjectKind::qvkBox:
      return QxDistanceToRectOutline(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2,
                                     Rec.BrushStyle != TBrushStyle::bsClear || FillHitBoxes, Rec.PenWidth);
    case TQxVObjectKind::qvkEllipse:
      return QxDistanceToEllipseOutline(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2, Rec.BrushStyle != TBrushStyle::bsClear,
                                        Rec.PenWidth);
    case TQxVObjectKind::qvkArc:
      // An arc counts only its outline, whatever its brush.
      return QxDistanceToEllipseOutline(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2, false, Rec.PenWidth);
    case TQxVObjectKind::qvkBitmap:
      return BitmapObjectDistance(Rec, X, Y);
    case TQxVObjectKind::qvkText:
    case TQxVObjectKind::qvkMemo:
    case TQxVObjectKind::qvkCustom:
      return QxDistanceToRectOutline(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2, true, Rec.PenWidth);
    case TQxVObjectKind::qvkRuler:
      return QxDistanceToSegment(X, Y, Rec.x1, Rec.y1, Rec.x2, Rec.y2);
    case TQxVObjectKind::qvkPolyline: {
      // An empty polyline is placed far away so that it never wins.
      if (Rec.Points.empty()) return 1e6;
      double sx, sy;
      PolylineScale(Rec, sx, sy);
      const int32_t n = int32_t(Rec.Points.size());
      // Inside a closed, filled polyline the distance is 0.
      if (Rec.Closed && Rec.BrushStyle != TBrushStyle::bsClear &&
          QxPointInScaledPolygon(X, Y, Rec.Points.data(), n, Rec.PointBounds.Left, Rec.PointBounds.Top, Rec.x1,
                                 Rec.y1, sx, sy))
        return 0;
      return QxDistanceToPolyline(X, Y, Rec.Points.data(), n, Rec.PointBounds.Left, Rec.PointBounds.Top, Rec.x1,
                                  Rec.y1, sx, sy, Rec.PenWidth, Rec.Closed);
    }
    case TQxVObjectKind::qvkAngle: {
      const int32_t n = AnglePointCount(Rec.AnglePoints);
      // An angle with no points is far away. With one point the distance is to that point;
      // otherwise it is to the open path through its set points, unscaled, with pen width 1.
      if (n == 0) return 1e6;
      if (n == 1) return QxDistance(X, Y, Rec.AnglePoints[0].X, Rec.AnglePoints[0].Y);
      return QxDistanceToPolyline(X, Y, Rec.AnglePoints, n, 0, 0, 0, 0, 1.0, 1.0, 1, false);
    }
    default:
      // Unknown kinds give -1, which FindObjectAt skips.
      return -1;
  }
}

int32_t TQuillotVect::FindObjectAt(int32_t X, int32_t Y, bool SelectableOnly, double& Distance) {
  double best = 2147483647.0;
  int32_t result = QxHandleNone;
  // The part of the picture that shows, in bitmap pixels; 0 on the far edges means no limit.
  const int32_t vx1 = ViewOriginX(), vy1 = ViewOriginY();
  // The visible size in client pixels times InvScaleX or InvScaleY gives the same span in bitmap
  // pixels.
  int32_t vx2 = vx1 + int32_t(std::trunc(VisibleWidth() * InvScaleX()));
  int32_t vy2 = vy1 + int32_t(std::trunc(VisibleHeight() * InvScaleY()));
  if (vx2 == 0 || VisibleWidth() == 0) vx2 = INT32_MAX;
  if (vy2 == 0 || VisibleHeight() == 0) vy2 = INT32_MAX;
  // Objects are checked from top to bottom, and the strict < below lets the topmost object win a
  // tie.
  for (auto it = FOrder.rbegin(); it != FOrder.rend(); ++it) {
    const TQxVObject& r = FObjects[size_t(*it)];
    if (!(r.Flags & qvoVisible)) continue;
    if (SelectableOnly && !(r.Flags & qvoSelectable)) continue;
    // Objects whose rectangle lies outside the visible part are skipped.
    if (!QxRectsOverlap(r.x1, r.y1, r.x2, r.y2, vx1, vy1, vx2, vy2)) continue;
    const double d = ObjectDistance(r, X, Y);
    if (d >= 0 && d < best) {
      best = d;
      result = *it;
    }
  }
  Distance = best;
  // MaxHitDistance is converted with the same factor as the visible width. Distance still reports
  // the best match even when the handle is cleared.
  if (MaxHitDistance >= 0 && best > MaxHitDistance * InvScaleX()) result = QxHandleNone;
  return result;
}

int32_t TQuillotVect::ObjectAtClient(int32_t X, int32_t Y, double& Distance) {
  // Client coordinates are converted to bitmap pixels, and unselectable objects are included.
  return FindObjectAt(ScreenToBitmapX(X), ScreenToBitmapY(Y), false, Distance);
}

// The rectangle is used as given, so nothing matches unless X1 <= X2 and Y1 <= Y2.
void TQuillotVect::SelectObjectsInRect(int32_t Handle, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  auto test = [&](int32_t h) {
    const TQxVObject& r = FObjects[size_t(h)];
    int32_t a = r.x1, b = r.y1, c = r.x2, d = r.y2;
    QxOrderCorners(a, b, c, d);
    // The object's sorted rectangle must lie wholly inside. Objects already selected are skipped,
    // so no handle is added twice.
    if (a >= X1 && c <= X2 && b >= Y1 && d <= Y2 && !IsSelected(h)) AddToSelection(h);
  };
  if (Handle == QxHandleNone) {
    for (int32_t h : FOrder) test(h);
  } else if (ObjectRecord(Handle) && Handle >= 0) {
    test(Handle);
  }
}

void TQuillotVect::SelectionBounds(TRect& Rect) {
  TQxBitmap* b = GetQxBitmap();
  // The start is reversed, from the bitmap's size down to 0, so the objects set the edges. With an
  // empty selection the result stays reversed.
  Rect = TRect(b ? b->Width() : 0, b ? b->Height() : 0, 0, 0);
  for (int32_t h : FSelection) {
    const TQxVObject& r = FObjects[size_t(h)];
    Rect.Left = std::min({Rect.Left, r.x1, r.x2});
    Rect.Right = std::max({Rect.Right, r.x1, r.x2});
    Rect.Top = std::min({Rect.Top, r.y1, r.y2});
    Rect.Bottom = std::max({Rect.Bottom, r.y1, r.y2});
  }
}

void TQuillotVect::MoveObject(int32_t Handle, int32_t DX, int32_t DY) {
  TQxVObject* r = ObjectRecord(Handle);
  if (!r) return;
  // Angle points move as well, since they are hit-tested from AnglePoints. Unset points keep their
  // marker. Polyline points need nothing, as they map relative to x1 and y1.
  r->x1 += DX, r->x2 += DX, r->y1 += DY, r->y2 += DY;
  if (r->Kind == TQxVObjectKind::qvkAngle)
    for (auto& p : r->AnglePoints)
      if (p.X != QxAngleUnset) p.X += DX, p.Y += DY;
}

// ---------------------------------------------------------------- copying

int32_t TQuillotVect::CopyObjectTo(int32_t Handle, TQuillotVect* Other) {
  // "The last object" must keep naming the source once a copy has been added to this same view. With no
  // object at all it names nothing, not the template.
  if (Handle == QxHandleLast) {
    // Resolved here, before a copy into this same view can change what the last object is.
    if (FObjects.empty()) return QxHandleNone;
    Handle = int32_t(FObjects.size()) - 1;
  }
  TQxVObject* r = ObjectRecord(Handle);
  // A record of kind 0 is no object (the file format reads it as a group header): nothing to copy.
  if (!r || !Other || r->Kind == TQxVObjectKind::qvkNone) return QxHandleNone;
  int32_t slot = -1;
  // The bitmap is copied into the other view's table first, with a count of 1.
  if (r->Kind == TQxVObjectKind::qvkBitmap || (r->Kind == TQxVObjectKind::qvkMemo && r->MemoBitmap)) {
    if (TQxBitmap* b = SharedBitmap(r->BitmapIndex)) {
      slot = Other->NewSharedBitmapSlot();
      Other->FBitmaps[size_t(slot)].Bitmap = std::make_unique<TQxBitmap>();
      Other->FBitmaps[size_t(slot)].Bitmap->AssignFrom(b);
      Other->FBitmaps[size_t(slot)].RefCount = 1;
    }
  }
  // The bitmap goes into the other view's table directly; the copy must not index this view's table.
  const int32_t saved = r->BitmapIndex;
  // Cleared for the moment, so AddObjectCopy attaches nothing from the other view's table under
  // this view's index.
  r->BitmapIndex = -1;
  const int32_t h = Other->AddObjectCopy(*r);
  // Looked up again because, when Other is this view, adding the copy may have moved the records.
  r = ObjectRecord(Handle);
  r->BitmapIndex = saved;
  if (h < 0) return h;
  // The prepared slot is attached directly and keeps its count of 1.
  Other->FObjects[size_t(h)].BitmapIndex = slot;
  Other->SetPaintDirty();
  return h;
}

void TQuillotVect::CopyAllObjectsTo(TQuillotVect* Other) {
  if (!Other) return;
  // The order is copied because copying into this same view appends to FOrder, which would
  // otherwise grow while being looped over.
  const std::vector<int32_t> order = FOrder;
  for (int32_t h : order) CopyObjectTo(h, Other);
  Other->SetPaintDirty();
}
