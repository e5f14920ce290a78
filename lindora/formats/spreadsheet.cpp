/*
 * Reads .xlsx and .ods workbooks from bytes in memory into sheets of text cells, and writes a
 * one-sheet .xlsx. On reading, ZipArchive unpacks a part within size limits, XmlReader walks it
 * and refuses DTDs and deep nesting, and the parser of the format hands the cells to a
 * SheetBuilder, whose finish() makes the Sheet. One Budget is shared by the sheets of a workbook,
 * so its limits hold for their sum. Dates of both formats end as the same German text through
 * sheet_date_text. What is refused ends in a SpreadsheetError with a German message. Without
 * LINDORA_HAVE_MINIZIP, opening an archive and writing one throw such an error.
 */
#include "lindora/formats/spreadsheet.h"

#include <QHash>
#include <QLocale>
#include <QMap>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#ifdef LINDORA_HAVE_MINIZIP
#include <unzip.h>
#include <zip.h>
#endif

using namespace Qt::StringLiterals;

namespace lindora {

namespace {

// The signature of a local file header. An archive without entries begins differently and is
// therefore not recognised as a spreadsheet.
const QByteArray ZIP_MAGIC("PK\x03\x04", 4);
// The OLE container holds both old .xls files and .xlsx files with a password, so read_xlsx looks
// further inside before it words its message.
const QByteArray CFB_MAGIC("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
// Compared as a beginning, not as a whole, in looks_like_ods and read_ods: a media type that goes
// on after "spreadsheet" is accepted as well.
const QByteArray ODS_MIMETYPE("application/vnd.oasis.opendocument.spreadsheet");

const QString NOT_READABLE = u"Das Tabellendokument kann nicht gelesen werden: %1"_s;

// [[noreturn]] matters to the callers: XmlReader::next, for one, has no break after its calls, and
// functions with a result need no return behind them.
[[noreturn]] void fail(const QString& message) {
    throw SpreadsheetError(message);
}

// For a file that is broken or incomplete; fail() alone is for one that is refused for another
// reason. The detail takes the place of %1 and so has to be a whole German sentence.
[[noreturn]] void damaged(const QString& detail) {
    fail(NOT_READABLE.arg(detail));
}

// Reached in three ways: an OLE container with an encrypted package, a zip entry with the
// encryption flag, and an OpenDocument manifest that lists encryption data.
[[noreturn]] void password_protected() {
    fail(u"Das Tabellendokument ist mit einem Kennwort geschützt. Bitte in Excel oder LibreOffice "
         u"öffnen, ohne Kennwort speichern und dann importieren."_s);
}

// Thrown by Budget::add_row as rows are stored, and by ods_table in advance when a repeat count
// alone exceeds the limit.
[[noreturn]] void too_many_rows() {
    fail(u"Das Tabellendokument hat mehr als %1 gefüllte Zeilen; so viele liest Lindora nicht "
         u"aus einer Datei."_s.arg(QLocale(QLocale::German).toString(MAX_SHEET_ROWS)));
}

// ----- the zip container, in memory -----

#ifdef LINDORA_HAVE_MINIZIP

struct MemoryFile {
    // Exactly one of in and out is set. Neither is owned: the bytes have to live as long as the
    // archive handle that works on them.
    const QByteArray* in = nullptr; // reading
    QByteArray* out = nullptr;      // writing
    // One position for reading and writing. It stays between 0 and size(): memory_seek refuses
    // anything else, and memory_write lets the buffer grow with it.
    qint64 pos = 0;

    qint64 size() const { return in ? in->size() : out->size(); }
};

// What is returned here is the stream that minizip passes to the other callbacks, so each of them
// gets the MemoryFile. The file name and the mode are ignored.
voidpf ZCALLBACK memory_open(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ZCALLBACK memory_read(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    const QByteArray& data = file->in ? *file->in : *file->out;
    // A read near the end is cut short: with 100 bytes, position 90 and a request for 65536, it
    // gives 10. At the end it gives 0.
    const qint64 count = std::clamp<qint64>(data.size() - file->pos, 0, qint64(size));
    if (count > 0) {
        std::memcpy(buffer, data.constData() + file->pos, size_t(count));
    }
    file->pos += count;
    return uLong(count);
}

uLong ZCALLBACK memory_write(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* file = static_cast<MemoryFile*>(stream);
    // Fewer bytes than asked for is how minizip learns of a failed write, so an archive opened for
    // reading cannot be changed.
    if (!file->out) {
        return 0;
    }
    // The buffer grows only by what lies past its end. minizip goes back to fill in an entry's
    // checksum and sizes once its data is written, and that must overwrite the header without
    // cutting off what follows.
    if (file->pos + qint64(size) > file->out->size()) {
        file->out->resize(file->pos + qint64(size));
    }
    std::memcpy(file->out->data() + file->pos, buffer, size);
    file->pos += qint64(size);
    return size;
}

ZPOS64_T ZCALLBACK memory_tell(voidpf, voidpf stream) {
    return ZPOS64_T(static_cast<MemoryFile*>(stream)->pos);
}

long ZCALLBACK memory_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<MemoryFile*>(stream);
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        base = file->pos;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        base = file->size();
    }
    // The offset is unsigned, but a backward step passed as a wrapped number becomes negative
    // again in qint64. A position equal to the size is allowed, since that is where appending
    // happens; one byte further gives -1.
    const qint64 position = base + qint64(offset);
    if (position < 0 || position > file->size()) {
        return -1;
    }
    file->pos = position;
    return 0;
}

// There is nothing to release: the MemoryFile and its bytes belong to whoever opened the archive.
int ZCALLBACK memory_close(voidpf, voidpf) {
    return 0;
}

// No error state is kept; failures show in the byte counts and in the result of memory_seek.
int ZCALLBACK memory_error(voidpf, voidpf) {
    return 0;
}

// minizip copies this table when it opens the archive, so the table may be a local variable. The
// MemoryFile is kept by address and must neither move nor end before the handle is closed.
zlib_filefunc64_def memory_functions(MemoryFile* file) {
    zlib_filefunc64_def functions{};
    functions.zopen64_file = memory_open;
    functions.zread_file = memory_read;
    functions.zwrite_file = memory_write;
    functions.ztell64_file = memory_tell;
    functions.zseek64_file = memory_seek;
    functions.zclose_file = memory_close;
    functions.zerror_file = memory_error;
    functions.opaque = file;
    return functions;
}

// The archive's entries by name; reading one is bounded by size and ratio.
class ZipArchive {
public:
    explicit ZipArchive(const QByteArray& data) {
        // Only the address of the bytes is kept, so the caller's array has to outlive the archive.
        // read_xlsx and read_ods keep theirs as a parameter until they return.
        file_.in = &data;
        zlib_filefunc64_def functions = memory_functions(&file_);
        zip_ = unzOpen2_64("memory", &functions);
        if (!zip_) {
            damaged(u"Das ZIP-Archiv ist beschädigt."_s);
        }
        unz_global_info64 info{};
        if (unzGetGlobalInfo64(zip_, &info) != UNZ_OK) {
            damaged(u"Das ZIP-Archiv ist beschädigt."_s);
        }
        // A workbook has a few dozen parts; thousands only make the listing expensive.
        if (info.number_entry > 10000) {
            damaged(u"Das ZIP-Archiv hat zu viele Einträge."_s);
        }
        for (int status = unzGoToFirstFile(zip_); status == UNZ_OK;
             status = unzGoToNextFile(zip_)) {
            char name[1024];
            unz_file_info64 entry_info{};
            if (unzGetCurrentFileInfo64(zip_, &entry_info, name, sizeof name, nullptr, 0, nullptr,
                                        0) != UNZ_OK) {
                damaged(u"Das ZIP-Archiv ist beschädigt."_s);
            }
            // Backslashes become slashes before the checks below, so that "..\x" is caught like
            // "../x", and lookups by name need one form only.
            const QString entry_name = QString::fromUtf8(name).replace(u'\\', u'/');
            // Nothing is ever unpacked to disk, but a name that climbs out of the archive
            // only comes from a file made to attack the programs that do.
            if (entry_name.startsWith(u'/') || entry_name.contains(u':') ||
                entry_name.split(u'/').contains(u".."_s)) {
                fail(u"Das Tabellendokument enthält einen Pfad außerhalb des Archivs („%1“) und "
                     u"wird nicht gelesen."_s.arg(entry_name));
            }
            Entry entry;
            // The place of the entry is remembered, so that read() can jump to it without walking
            // through the archive again.
            unzGetFilePos64(zip_, &entry.position);
            entry.compressed = qint64(entry_info.compressed_size);
            entry.uncompressed = qint64(entry_info.uncompressed_size);
            // Bit 0 of the entry's flags marks it as encrypted. It is only noted here: read()
            // throws when such a part is really needed.
            entry.encrypted = (entry_info.flag & 1) != 0;
            // Names that differ only in letter case fall together, and the later entry replaces
            // the earlier one.
            entries_.insert(entry_name.toLower(), entry);
        }
    }
    ~ZipArchive() {
        if (zip_) {
            unzClose(zip_);
        }
    }
    // A copy would close zip_ a second time, and minizip would still work on the first object's
    // file_.
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Part names are compared without letter case, as the package formats define them.
    bool contains(const QString& name) const { return entries_.contains(name.toLower()); }

    QByteArray read(const QString& name) {
        // Unpacks one part completely into memory. It moves the archive's current entry, so it is
        // not const, and a part is finished before the next one is opened.
        const auto it = entries_.find(name.toLower());
        if (it == entries_.end()) {
            damaged(u"Der Teil „%1“ fehlt."_s.arg(name));
        }
        Entry& entry = *it;
        if (entry.encrypted) {
            password_protected();
        }
        // A small part may grow to RATIO_FREE_SIZE whatever its ratio, since a few repetitive
        // lines of XML pack very well. Above that MAX_RATIO times the packed size holds, and
        // MAX_PART_SIZE caps both.
        const qint64 allowed =
            std::min(MAX_PART_SIZE, std::max(RATIO_FREE_SIZE, MAX_RATIO * entry.compressed));
        // Refuses by the stated size before anything is unpacked. A stated size that is too small
        // gets past here and is caught in the loop below.
        if (entry.uncompressed > allowed) {
            _bomb();
        }
        if (unzGoToFilePos64(zip_, &entry.position) != UNZ_OK ||
            unzOpenCurrentFile(zip_) != UNZ_OK) {
            damaged(u"Der Teil „%1“ ist beschädigt."_s.arg(name));
        }
        QByteArray data;
        // The stated size is only a hint: the limit holds for what really comes out.
        data.reserve(qsizetype(std::min(entry.uncompressed, allowed)));
        char buffer[65536];
        int count = 0;
        // The result is 0 at the end of the part and negative on an error. Both end the loop, so
        // count is looked at again after closing.
        while ((count = unzReadCurrentFile(zip_, buffer, sizeof buffer)) > 0) {
            // Checked before appending: data never holds more than the allowed size, and at most
            // one buffer is unpacked beyond it.
            if (data.size() + count > allowed) {
                unzCloseCurrentFile(zip_);
                _bomb();
            }
            data.append(buffer, count);
        }
        // Closing compares the checksum once the whole part has been read, so a part that unpacked
        // without an error can still turn out damaged here.
        const int closed = unzCloseCurrentFile(zip_);
        if (count < 0 || closed != UNZ_OK) {
            damaged(u"Der Teil „%1“ ist beschädigt."_s.arg(name));
        }
        return data;
    }

private:
    // The sizes are those the archive's directory states. compressed sets the limit in read(),
    // uncompressed is only a first check.
    struct Entry {
        unz64_file_pos position{};
        qint64 compressed = 0;
        qint64 uncompressed = 0;
        bool encrypted = false;
    };

    [[noreturn]] static void _bomb() {
        fail(u"Das Tabellendokument würde entpackt mehr als %1 MB oder mehr als das %2-Fache "
             u"seiner Größe einnehmen; es wird als mögliche ZIP-Bombe nicht gelesen."_s
                 .arg(MAX_PART_SIZE / (1024 * 1024))
                 .arg(MAX_RATIO));
    }

    // The stream behind zip_. unzClose in the destructor may still go through it, which works
    // because members end after the destructor's body.
    MemoryFile file_;
    unzFile zip_ = nullptr;
    QHash<QString, Entry> entries_;
};

#else

// The same interface as the real archive, so the readers below compile unchanged. The constructor
// always throws, so contains() and read() are never reached on an object.
class ZipArchive {
public:
    explicit ZipArchive(const QByteArray&) {
        fail(u"Diese Ausgabe von Lindora kann keine Tabellendokumente (.xlsx, .ods) lesen. Bitte "
             u"die Tabelle als CSV speichern und diese Datei importieren."_s);
    }
    bool contains(const QString&) const { return false; }
    QByteArray read(const QString&) { return {}; }
};

#endif

// ----- XML read with the guards every part needs -----

class XmlReader {
public:
    explicit XmlReader(const QByteArray& data) : xml_(data) {
        // Entities are never expanded: a DTD is refused before it can declare one.
        xml_.setNamespaceProcessing(true);
    }

    // The next token; throws for a DTD, an entity reference, deep nesting and bad XML.
    QXmlStreamReader::TokenType next() {
        const QXmlStreamReader::TokenType token = xml_.readNext();
        switch (token) {
        // The predefined entities such as the ampersand arrive as ordinary characters. What is
        // reported as a reference could not be resolved, as it would need a declaration.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            fail(u"Das Tabellendokument enthält eine Dokumenttypdefinition (DTD) oder eigene "
                 u"Entitäten; solche Dateien werden nicht gelesen."_s);
        case QXmlStreamReader::StartElement:
            // depth_ counts the open elements, a start token including its own element and an end
            // token no longer. A row in worksheet/sheetData has depth 3 at its start and leaves 2
            // at its end. The loops below rely on this: an end token with a depth below the
            // remembered level is the end of their own element.
            if (++depth_ > MAX_XML_DEPTH) {
                damaged(u"Das XML ist zu tief verschachtelt."_s);
            }
            // From here on the attributes are those of the new element. Whatever a parser needs
            // from the parent has to be read before it moves on to a child.
            attributes_read_ = false;
            break;
        case QXmlStreamReader::EndElement:
            --depth_;
            break;
        // Covers a document that breaks off as well. As this throws, the loops that run until
        // at_end() never go on with half a document as if it were complete.
        case QXmlStreamReader::Invalid:
            damaged(u"Fehlerhaftes XML (%1)."_s.arg(xml_.errorString()));
        default:
            break;
        }
        return token;
    }

    bool at_end() const { return xml_.atEnd(); }
    bool start() const { return xml_.isStartElement(); }
    bool end() const { return xml_.isEndElement(); }
    QStringView name() const { return xml_.name(); }
    int depth() const { return depth_; }
    QStringView text() const { return xml_.text(); }
    // CDATA sections count as characters too, and so do the line breaks and blanks between
    // elements.
    bool characters() const { return xml_.isCharacters(); }

    // The same without a copy, valid until the next start element.
    QStringView attribute_view(QStringView local_name) const {
        for (const QXmlStreamAttribute& attribute : _attributes()) {
            if (attribute.name() == local_name) {
                return attribute.value();
            }
        }
        // A missing attribute gives a null view, which isEmpty() cannot tell from an empty one.
        // Conversions treat both as no number.
        return QStringView();
    }

    // An attribute by its local name, whatever its namespace prefix.
    QString attribute(QStringView local_name) const {
        for (const QXmlStreamAttribute& attribute : _attributes()) {
            if (attribute.name() == local_name) {
                return attribute.value().toString();
            }
        }
        return QString();
    }
    // An attribute of the relationships namespace (r:id), transitional or strict.
    QString relationship_attribute(QStringView local_name) const {
        // Compared by a part of the namespace, since the two forms of the URI differ elsewhere and
        // the prefix is up to the writer of the file. Without it an unrelated attribute "id" could
        // be taken for the link to a part.
        for (const QXmlStreamAttribute& attribute : _attributes()) {
            if (attribute.name() == local_name &&
                attribute.namespaceUri().contains(u"relationships"_s)) {
                return attribute.value().toString();
            }
        }
        return QString();
    }

    // Reads on to the end of the element at the given depth, from somewhere inside it.
    void skip_element_from_inside(int level) {
        // The level is the depth of the element itself, as noted on its start token. From depth 5
        // inside an element of depth 3 it reads until the depth is 2, and it reads nothing when
        // that end has already been passed.
        while (!at_end() && depth_ >= level) {
            next();
        }
    }

    // Leaves the element the reader stands on.
    void skip_element() {
        // The reader has to stand on the start token. Afterwards it stands on the end token of the
        // same element, so the caller's next() goes on with the sibling.
        const int level = depth_;
        while (!at_end() && depth_ >= level) {
            next();
        }
    }

    // The text inside the current element and its children, the named ones left out.
    QString element_text(const QList<QStringView>& skipped = {}) {
        QString text;
        // Must be called on the start token. Text that arrives in several pieces is joined in
        // order, and on return the reader stands on the element's end token.
        const int level = depth_;
        while (!at_end()) {
            next();
            if (end() && depth_ < level) {
                break;
            }
            if (start() && skipped.contains(name())) {
                skip_element();
            } else if (characters()) {
                text += xml_.text();
            }
        }
        return text;
    }

private:
    // attributes() copies them on every call: fetched once per element, and only for the
    // elements that are asked (a sheet asks the cells, not their values).
    const QXmlStreamAttributes& _attributes() const {
        if (!attributes_read_) {
            attributes_ = xml_.attributes();
            attributes_read_ = true;
        }
        return attributes_;
    }

    QXmlStreamReader xml_;
    mutable QXmlStreamAttributes attributes_; // of the last start element
    mutable bool attributes_read_ = false;
    int depth_ = 0;
};

// "xl/worksheets/../sharedStrings.xml" -> "xl/sharedStrings.xml"; refuses what climbs out.
QString resolved_part(const QString& base_folder, const QString& target) {
    // A target with a leading slash counts from the root of the archive, any other from the
    // folder, which is empty or ends with a slash: "xl/" and "styles.xml" give "xl/styles.xml",
    // and so does "/xl/styles.xml".
    const QString joined = target.startsWith(u'/') ? target.mid(1) : base_folder + target;
    QStringList parts;
    for (const QString& part : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u"."_s) {
            continue;
        }
        if (part == u".."_s) {
            // In "xl/../../a.xml" the first ".." removes "xl" and the second finds nothing left,
            // so the target lies outside and the file is refused.
            if (parts.isEmpty()) {
                fail(u"Das Tabellendokument verweist auf einen Pfad außerhalb des Archivs („%1“) "
                     u"und wird nicht gelesen."_s.arg(target));
            }
            parts.removeLast();
            continue;
        }
        parts.append(part);
    }
    return parts.join(u'/');
}

// Keeps the slash, so that a name can be appended directly: "xl/workbook.xml" gives "xl/", a part
// in the root gives the empty text.
QString folder_of(const QString& part) {
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

// The full type is a URI that differs between the transitional and the strict format. Its last
// segment is the same in both, so only that is compared.
struct Relationship {
    QString type; // the last segment: "worksheet", "sharedStrings", ...
    QString target;
};

// The relationships of a part (its _rels/NAME.rels), targets resolved.
QHash<QString, Relationship> relationships(ZipArchive& zip, const QString& part) {
    // "xl/workbook.xml" leads to "xl/_rels/workbook.xml.rels". The empty part leads to
    // "_rels/.rels", the relationships of the package itself.
    const QString folder = folder_of(part);
    const QString rels = folder + u"_rels/"_s + part.mid(folder.size()) + u".rels"_s;
    QHash<QString, Relationship> result;
    // A part without relationships is not an error. read_xlsx then stays with its usual path for
    // the workbook.
    if (!zip.contains(rels)) {
        return result;
    }
    XmlReader xml(zip.read(rels));
    while (!xml.at_end()) {
        xml.next();
        if (xml.start() && xml.name() == u"Relationship"_s) {
            // An external target is an address outside the package, not a part. It must not reach
            // resolved_part, which could refuse the whole file because of a link.
            if (xml.attribute(u"TargetMode") == u"External"_s) {
                continue;
            }
            const QString type = xml.attribute(u"Type");
            // Without a slash lastIndexOf gives -1, and mid(0) takes the whole type. Of two
            // entries with the same Id the later one counts.
            result.insert(xml.attribute(u"Id"), {type.mid(type.lastIndexOf(u'/') + 1),
                                                 resolved_part(folder, xml.attribute(u"Target"))});
        }
    }
    return result;
}

QString number_text(double value) {
    return QString::number(value, 'g', 15);
}

// Counts what a sheet stores, across the workbook, against the limits.
class Budget {
public:
    // Cells stored, and cells a merged range is laid over (which costs time even where
    // nothing is filled in).
    static constexpr qint64 MAX_CELLS = qint64(MAX_SHEET_ROWS) * 20;
    static constexpr qint64 MAX_MERGE_VISITS = qint64(MAX_SHEET_ROWS) * 40;

    // Adds first and then compares, so it has to be called before the work it counts, as finish()
    // does for each row under a merged range.
    void visit_merged(qint64 count) {
        merge_visits_ += count;
        if (merge_visits_ > MAX_MERGE_VISITS) {
            fail(u"Das Tabellendokument hat zu viele verbundene Zellen; so viele liest Lindora "
                 u"nicht aus einer Datei."_s);
        }
    }
    void add_row() {
        if (++rows_ > MAX_SHEET_ROWS) {
            too_many_rows();
        }
    }
    void add_cells(qint64 count) {
        cells_ += count;
        if (cells_ > MAX_CELLS) {
            fail(u"Das Tabellendokument hat zu viele gefüllte Zellen; so viele liest Lindora nicht "
                 u"aus einer Datei."_s);
        }
    }

private:
    int rows_ = 0;
    qint64 cells_ = 0;
    qint64 merge_visits_ = 0;
};

// A sheet while it is read: rows by number, merged ranges applied at the end.
class SheetBuilder {
public:
    explicit SheetBuilder(Budget& budget) : budget_(budget) {}

    void set_cell(int line, int column, const SheetCell& cell) {
        // Empty cells and those beyond the columns that are read leave no trace. A row that only
        // has formatting is thus never created and costs nothing of the budget.
        if (column < 0 || column >= MAX_SHEET_COLUMNS || cell.text.isEmpty()) {
            return;
        }
        // Cells come row by row: the row of the last cell is most likely the one.
        auto it = line == last_line_ ? last_row_ : rows_.find(line);
        if (it == rows_.end()) {
            budget_.add_row();
            it = rows_.insert(line, {});
        }
        // The iterator stays valid while other rows are inserted, as nothing is removed from rows_
        // and the map is never copied.
        last_line_ = line;
        last_row_ = it;
        // A row is only as long as its last filled column needs: a first cell in column 2 gives
        // three places, of which 0 and 1 are empty. Rows of one sheet can therefore differ in
        // length.
        if (it->size() <= column) {
            it->resize(column + 1);
        }
        // A place counts when it goes from empty to filled. A second value for the same place
        // replaces the first and costs nothing more.
        if ((*it)[column].text.isEmpty()) {
            budget_.add_cells(1);
        }
        (*it)[column] = cell;
    }

    void add_merge(int first_line, int first_column, int last_line, int last_column) {
        // A range of a single cell has nothing to be laid over. Others are only noted here, since
        // the rows they cover may not have been read yet.
        if (last_line > first_line || last_column > first_column) {
            merges_.append({first_line, first_column, last_line, last_column});
        }
    }

    Sheet finish(const QString& name) {
        // A merged range shows its first cell's value over the whole range: a group written
        // once beside several members belongs to each of them. Only rows that have content
        // get it, so a merge down to the sheet's end adds no rows.
        for (const Merge& merge : merges_) {
            // If the first cell is missing there is no value to spread. This also settles ranges
            // that begin beyond the columns read, as no row is that long.
            const auto first = rows_.constFind(merge.first_line);
            if (first == rows_.constEnd() || merge.first_column >= first->size()) {
                continue;
            }
            // Copied, not referred to: the loop starts with the very row this cell is in, and
            // resizing that row can move its cells.
            const SheetCell value = first->at(merge.first_column);
            if (value.text.isEmpty()) {
                continue;
            }
            for (auto it = rows_.lowerBound(merge.first_line);
                 it != rows_.end() && it.key() <= merge.last_line; ++it) {
                const int last = std::min(merge.last_column, MAX_SHEET_COLUMNS - 1);
                // Counted before the cells are touched, so that the limit strikes before the work
                // is done. A range with its columns reversed would give a width of 0 or less and
                // counts as 1.
                budget_.visit_merged(std::max(last - merge.first_column + 1, 1));
                for (int column = merge.first_column; column <= last; ++column) {
                    if (it->size() <= column) {
                        it->resize(column + 1);
                    }
                    // Only empty places are filled. With "Chor" in the first cell of a range over
                    // three lines and "Orchester" in the second, the lines read Chor, Orchester,
                    // Chor.
                    if ((*it)[column].text.isEmpty()) {
                        budget_.add_cells(1);
                        (*it)[column] = value;
                    }
                }
            }
        }
        Sheet sheet;
        sheet.name = name;
        sheet.rows.reserve(rows_.size());
        // The map yields the rows by ascending line number, whatever order they came in, and the
        // number goes along so that gaps remain known. The cells are moved out, so finish() can be
        // called only once.
        for (auto it = rows_.begin(); it != rows_.end(); ++it) {
            sheet.rows.append({it.key(), std::move(*it)});
        }
        return sheet;
    }

private:
    // Both ends are included. Lines count from 1 and columns from 0, as in set_cell.
    struct Merge {
        int first_line, first_column, last_line, last_column;
    };
    Budget& budget_;
    // The key is the line number and the position in the list is the column. A row in here has, or
    // has had set, at least one cell with text.
    QMap<int, QList<SheetCell>> rows_;
    // No parser passes line -1, so the iterator beside it is not used before the first cell has
    // set it.
    int last_line_ = -1;
    QMap<int, QList<SheetCell>>::iterator last_row_;
    QList<Merge> merges_;
};

// ----- Office Open XML -----

// Built-in number formats that show a date (the time-only ones 18 to 21 and 45 to 47 not).
bool builtin_date_format(int id) {
    // 14 is the plain date and 22 the date with a time of day. Numbers in a time-only format stay
    // numbers, as their serial has no day worth showing.
    return (id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58);
}

// A custom format shows a date when it has day or year codes outside quotes, escapes and
// brackets ("DD.MM.YYYY", "d/m/yy", "[$-407]TT.MM.JJJJ" as saved in English codes).
bool custom_date_format(const QString& code) {
    bool quoted = false;
    bool bracket = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        // Quotes and brackets hide each other: a bracket inside quotes opens nothing, nor does a
        // quote inside brackets. So the d in [Red]0 and the one in 0" days" do not make a date of
        // a number.
        if (quoted) {
            quoted = c != u'"';
        } else if (bracket) {
            bracket = c != u']';
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u'[') {
            bracket = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i; // the next character is literal or padding
        } else if (c == u';') {
            break; // the positive section decides
        } else {
            const QChar lower = c.toLower();
            // A month code alone is no sign of a date, since m also stands for minutes: "hh:mm"
            // stays a number, while "DD.MM.YYYY" is decided by its first letter.
            if (lower == u'd' || lower == u'y') {
                return true;
            }
        }
    }
    return false;
}

// Excel writes control characters as _xHHHH_.
QString unescaped_ooxml(const QString& text) {
    // Saves the regular expression for text that cannot contain an escape.
    if (!text.contains(u"_x"_s)) {
        return text;
    }
    static const QRegularExpression escape(u"_x([0-9A-Fa-f]{4})_"_s);
    QString result;
    qsizetype from = 0;
    // Matches do not overlap, which is what makes an escaped escape work: in "_x005F_x000D_" the
    // first seven characters become "_", the rest "x000D_" no longer matches, and the text ends up
    // as "_x000D_". "A_x000D_B" becomes A, a carriage return and B.
    for (auto it = escape.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(from, match.capturedStart() - from);
        result += QChar(char16_t(match.captured(1).toUShort(nullptr, 16)));
        from = match.capturedEnd();
    }
    result += QStringView(text).mid(from);
    return result;
}

// The text of an <si> or <is>: its <t> and those of its runs, phonetic hints left out.
QString string_item_text(XmlReader& xml) {
    QString text;
    const int level = xml.depth();
    while (!xml.at_end()) {
        xml.next();
        if (xml.end() && xml.depth() < level) {
            break;
        }
        // Phonetic hints have t elements of their own. If they were not skipped, the reading of a
        // name would be appended to the name.
        if (xml.start() && (xml.name() == u"rPh"_s || xml.name() == u"phoneticPr"_s)) {
            xml.skip_element();
        } else if (xml.start() && xml.name() == u"t"_s) {
            // A text with mixed formatting is split into runs. Their t elements are joined in
            // order, and the formatting is lost.
            text += xml.element_text();
        }
    }
    return unescaped_ooxml(text);
}

QStringList shared_strings(ZipArchive& zip, const QString& part) {
    QStringList strings;
    // A workbook without shared texts is valid. A cell that refers to one all the same then stays
    // empty.
    if (part.isEmpty() || !zip.contains(part)) {
        return strings;
    }
    XmlReader xml(zip.read(part));
    while (!xml.at_end()) {
        xml.next();
        if (xml.start() && xml.name() == u"si"_s) {
            // Each costs memory even when no cell refers to it.
            if (strings.size() >= Budget::MAX_CELLS) {
                fail(u"Das Tabellendokument hat zu viele Texte; so viele liest Lindora nicht aus "
                     u"einer Datei."_s);
            }
            // Appended even when empty: cells refer to a text by its position, and leaving one out
            // would shift all that follow.
            strings.append(string_item_text(xml));
        }
    }
    return strings;
}

// For each cell style (the s attribute): whether it shows a date.
QList<bool> date_styles(ZipArchive& zip, const QString& part) {
    // The position in this list is the number in a cell's s attribute, so one entry is added for
    // each xf, date or not.
    QList<bool> dates;
    if (part.isEmpty() || !zip.contains(part)) {
        return dates;
    }
    XmlReader xml(zip.read(part));
    QHash<int, QString> custom;
    bool in_cell_xfs = false;
    while (!xml.at_end()) {
        xml.next();
        if (xml.start() && xml.name() == u"numFmt"_s) {
            // One pass is enough because the number formats stand before the cell formats in the
            // styles part.
            custom.insert(xml.attribute(u"numFmtId").toInt(), xml.attribute(u"formatCode"));
        } else if (xml.name() == u"cellXfs"_s) {
            // The end token comes through here as well and clears the flag. The xf elements of
            // cellStyleXfs look the same but are not what cells refer to; counting them would
            // shift the positions.
            in_cell_xfs = xml.start();
        } else if (in_cell_xfs && xml.start() && xml.name() == u"xf"_s) {
            const int id = xml.attribute(u"numFmtId").toInt();
            // A format defined in the file goes before the built-in meaning of its number. 164
            // with "DD.MM.YYYY" is a date by its code, 14 without an entry is one by the built-in
            // list.
            dates.append(custom.contains(id) ? custom_date_format(custom.value(id))
                                             : builtin_date_format(id));
        }
    }
    return dates;
}

// "BC12" -> column 54, row 12 (both from 0 and 1); false for anything else.
bool cell_reference(QStringView reference, int& column, int& line) {
    qsizetype i = 0;
    qint64 col = 0;
    while (i < reference.size() && reference[i].isLetter() && reference[i].unicode() < 128) {
        // Letters are digits from 1 to 26. For "BC" that is 2, then 2 * 26 + 3 = 55, and the
        // column from 0 is 54. column_name is the way back.
        col = col * 26 + (reference[i].toUpper().unicode() - 'A' + 1);
        // Stops long runs of letters before col can overflow. A column below this bound but beyond
        // those read is dropped by set_cell.
        if (col > 1000000) {
            return false;
        }
        ++i;
    }
    bool ok = false;
    // The rest must be a number and nothing else, so "B", "12" and "$B$12" all give false.
    const qint64 row = reference.mid(i).toLongLong(&ok);
    if (i == 0 || !ok || row < 1 || row > MAX_SHEET_ROW_NUMBER) {
        return false;
    }
    // Set only on success; on false both references keep what the caller had in them.
    column = int(col - 1);
    line = int(row);
    return true;
}

// What the cells of all sheets refer to. It has to be complete before the first sheet is read,
// because each cell is turned into text at once.
struct XlsxContext {
    QStringList strings;
    QList<bool> date_style;
    bool date1904 = false;
};

SheetCell xlsx_cell(const QString& type, const QString& value, const QString& inline_text,
                    int style, const XlsxContext& context) {
    SheetCell cell;
    // The value is a position in the shared texts. One outside the list leaves the cell empty, and
    // set_cell then drops it.
    if (type == u"s"_s) {
        bool ok = false;
        const int index = value.trimmed().toInt(&ok);
        if (ok && index >= 0 && index < context.strings.size()) {
            cell.text = context.strings[index];
        }
    } else if (type == u"inlineStr"_s) {
        cell.text = inline_text;
    } else if (type == u"str"_s || type == u"e"_s) {
        // The stored text result of a formula, or an error value such as #N/A, which is kept as
        // the text it shows.
        cell.text = unescaped_ooxml(value);
    } else if (type == u"b"_s) {
        cell.text =
            value.trimmed() == u"1"_s || value.trimmed() == u"true"_s ? u"WAHR"_s : u"FALSCH"_s;
    } else if (type == u"d"_s) {
        // A date written in ISO form instead of as a serial. If it cannot be read, the text stays
        // as it is, so the user still sees what the file holds.
        const QDateTime moment = QDateTime::fromString(value.trimmed(), Qt::ISODate);
        cell.text = moment.isValid() ? sheet_date_text(moment.date(),
                                                       moment.time().msecsSinceStartOfDay() / 1000)
                                     : value;
    } else if (!value.isEmpty()) {
        bool ok = false;
        const double number = value.trimmed().toDouble(&ok);
        if (!ok) {
            cell.text = value;
        } else if (style >= 0 && style < context.date_style.size() && context.date_style[style]) {
            // 31111.5 in a date style becomes "05.03.1985 12:00": the whole part is the day, and
            // 0.5 * 86400 = 43200 seconds is the time. A fraction of 0.999999 rounds up to 86400,
            // which the remainder turns into 0, so the day stays and no time is shown. Numbers
            // that serial_date rejects are shown as numbers.
            const QDate date = serial_date(number, context.date1904);
            const double fraction = number - std::floor(number);
            cell.text = date.isValid()
                            ? sheet_date_text(date, int(std::lround(fraction * 86400)) % 86400)
                            : number_text(number);
        } else {
            cell.text = number_text(number);
            // The number is kept beside its text because the cell may be a date that merely lacks
            // the format. The import can then read it as a serial if its column is mapped to a
            // date.
            cell.serial = number;
        }
    }
    return cell;
}

Sheet xlsx_sheet(ZipArchive& zip, const QString& part, const QString& name,
                 const XlsxContext& context, Budget& budget) {
    SheetBuilder builder(budget);
    XmlReader xml(zip.read(part));
    int line = 0;
    int column = -1;
    while (!xml.at_end()) {
        xml.next();
        if (!xml.start()) {
            continue;
        }
        if (xml.name() == u"row"_s) {
            const QString number = xml.attribute(u"r");
            bool ok = false;
            const int r = number.toInt(&ok);
            // The row number is optional. Without one, or with one that cannot be read, the row
            // follows the last one.
            line = ok ? r : line + 1;
            if (line < 1 || line > MAX_SHEET_ROW_NUMBER) {
                damaged(u"Die Zeilennummer %1 gibt es in keiner Tabelle."_s.arg(number));
            }
            column = -1;
        } else if (xml.name() == u"c"_s) {
            // Read at once: the views end with the next element.
            const QStringView reference = xml.attribute_view(u"r");
            int ref_column = 0;
            int ref_line = 0;
            // A reference overrules the counting, and cells without one go on from there: after
            // "B5" the next two are C5 and D5.
            if (!reference.isEmpty() && cell_reference(reference, ref_column, ref_line)) {
                column = ref_column;
                line = ref_line;
            } else {
                ++column;
            }
            const QString type = xml.attribute_view(u"t").toString();
            // A missing attribute gives 0, the first cell format, which is the default the file
            // format gives it.
            const int style = xml.attribute_view(u"s").toInt();
            QString value;
            QString inline_text;
            const int level = xml.depth();
            while (!xml.at_end()) {
                xml.next();
                if (xml.end() && xml.depth() < level) {
                    break;
                }
                if (!xml.start()) {
                    continue;
                }
                // A formula is never evaluated: its cached value <v> is what was shown.
                if (xml.name() == u"v"_s) {
                    value = xml.element_text();
                } else if (xml.name() == u"is"_s) {
                    inline_text = string_item_text(xml);
                } else {
                    // Skips the formula with its text, among others, so that the loop does not go
                    // down into elements that are not the cell's value.
                    xml.skip_element();
                }
            }
            builder.set_cell(line, column, xlsx_cell(type, value, inline_text, style, context));
        } else if (xml.name() == u"mergeCell"_s) {
            // A merged range such as "B2:B4". It may come after all the rows, which does no harm,
            // as ranges are applied in finish(). An entry that cannot be read is passed over.
            const QStringList ends = xml.attribute(u"ref").split(u':');
            int first_column = 0, first_line = 0, last_column = 0, last_line = 0;
            if (ends.size() == 2 && cell_reference(ends[0], first_column, first_line) &&
                cell_reference(ends[1], last_column, last_line)) {
                builder.add_merge(first_line, first_column, last_line, last_column);
            }
        }
    }
    return builder.finish(name);
}

// ----- OpenDocument -----

int repeat_count(const QString& text) {
    // A missing count, zero, a negative one and anything that is no number all mean once. The cap
    // fits an int and is still one more than the last row number, so a count that is too large
    // remains recognisable.
    bool ok = false;
    const qint64 count = text.toLongLong(&ok);
    return ok && count > 0 ? int(std::min<qint64>(count, MAX_SHEET_ROW_NUMBER + 1)) : 1;
}

// The paragraphs of a cell as its text, lines joined by line breaks; comments left out.
QString ods_cell_text(XmlReader& xml) {
    QString text;
    bool first_paragraph = true;
    const int level = xml.depth();
    // 0 means outside a paragraph. Characters found there are only the layout of the XML and are
    // not taken over.
    int paragraph_depth = 0;
    while (!xml.at_end()) {
        xml.next();
        if (xml.end() && xml.depth() < level) {
            break;
        }
        // With a paragraph at depth 5 its end token leaves 4 and closes it. The end of a span
        // inside leaves 5, so text after the span still belongs to the paragraph.
        if (xml.end() && xml.depth() < paragraph_depth) {
            paragraph_depth = 0;
        }
        // A spreadsheet cell holds at most 32,767 characters; spaces written as a count
        // could otherwise grow a short file into gigabytes.
        if (text.size() > MAX_CELL_TEXT) {
            text.truncate(MAX_CELL_TEXT);
            // The rest of the cell has to be read all the same. ods_table expects the reader on
            // the cell's end token, or its depth checks would no longer fit.
            xml.skip_element_from_inside(level);
            break;
        }
        if (xml.start()) {
            const QStringView name = xml.name();
            // Comments and nested tables have paragraphs of their own, which would otherwise run
            // into the text of the cell.
            if (name == u"annotation"_s || name == u"table"_s) {
                xml.skip_element();
            } else if (name == u"p"_s || name == u"h"_s) {
                // The break goes before each paragraph but the first, so "A" and "B" give two
                // lines without a break at the end.
                if (!first_paragraph) {
                    text += u'\n';
                }
                first_paragraph = false;
                paragraph_depth = xml.depth();
            } else if (name == u"s"_s) {
                // XML folds blanks together, so OpenDocument writes a run of them as an element
                // with a count. At most 1000 per element keeps the growth small between two checks
                // of the length.
                text += QString(std::clamp(repeat_count(xml.attribute(u"c")), 1, 1000), u' ');
            } else if (name == u"tab"_s) {
                text += u'\t';
            } else if (name == u"line-break"_s) {
                text += u'\n';
            }
        } else if (xml.characters() && paragraph_depth > 0) {
            text += xml.text();
        }
    }
    return text;
}

SheetCell ods_cell(XmlReader& xml) {
    const QString type = xml.attribute(u"value-type");
    SheetCell cell;
    if (type == u"float"_s || type == u"percentage"_s || type == u"currency"_s) {
        bool ok = false;
        // The value attribute is exact and free of language, while the shown text can be something
        // like "1.234,50 €". If the attribute cannot be read, the shown text is used below.
        const double number = xml.attribute(u"value").toDouble(&ok);
        if (ok) {
            cell.text = number_text(number);
            cell.serial = number;
        }
    } else if (type == u"date"_s) {
        const QString value = xml.attribute(u"date-value");
        // "1985-03-05" gets midnight and becomes "05.03.1985"; "1985-03-05T12:30:00" becomes
        // "05.03.1985 12:30". This gives the full date even where the cell shows only part of it.
        const QDateTime moment =
            value.contains(u'T') ? QDateTime::fromString(value, Qt::ISODate)
                                 : QDateTime(QDate::fromString(value, Qt::ISODate), QTime(0, 0));
        if (moment.isValid()) {
            cell.text = sheet_date_text(moment.date(), moment.time().msecsSinceStartOfDay() / 1000);
        }
    } else if (type == u"boolean"_s) {
        cell.text = xml.attribute(u"boolean-value") == u"true"_s ? u"WAHR"_s : u"FALSCH"_s;
    }
    // Must be read before ods_cell_text, which moves the reader past the cell's start token and
    // its attributes.
    const QString string_value = xml.attribute(u"string-value");
    const QString shown = ods_cell_text(xml);
    // The typed value comes first, then the shown text, then string-value. Text cells and types
    // not handled above, such as times, get their text here.
    if (cell.text.isEmpty()) {
        cell.text = shown.isEmpty() ? string_value : shown;
    }
    return cell;
}

Sheet ods_table(XmlReader& xml, Budget& budget) {
    SheetBuilder builder(budget);
    const QString name = xml.attribute(u"name");
    const int level = xml.depth();
    // The last line already passed, so the next row begins at line + 1.
    int line = 0;
    while (!xml.at_end()) {
        xml.next();
        if (xml.end() && xml.depth() < level) {
            break;
        }
        if (!xml.start()) {
            continue;
        }
        // Elements that merely group rows are neither skipped nor treated, so the loop goes down
        // into them and finds their rows here.
        if (xml.name() == u"table-row"_s) {
            const int row_repeat = repeat_count(xml.attribute(u"number-rows-repeated"));
            const int first_line = line + 1;
            // The content is gathered first, because only at the row's end is it known whether its
            // repeat count concerns filled rows or empty ones.
            QList<std::pair<int, SheetCell>> cells; // column, cell: one row's content
            int column = 0;
            const int row_level = xml.depth();
            while (!xml.at_end()) {
                xml.next();
                if (xml.end() && xml.depth() < row_level) {
                    break;
                }
                if (!xml.start()) {
                    continue;
                }
                // A covered cell lies hidden under a merged one. It takes up its columns, but its
                // content is not read: SheetBuilder::finish lays the visible value over it.
                const bool covered = xml.name() == u"covered-table-cell"_s;
                if (!covered && xml.name() != u"table-cell"_s) {
                    xml.skip_element();
                    continue;
                }
                const int column_repeat = repeat_count(xml.attribute(u"number-columns-repeated"));
                const int rows_spanned = repeat_count(xml.attribute(u"number-rows-spanned"));
                const int columns_spanned = repeat_count(xml.attribute(u"number-columns-spanned"));
                if (covered) {
                    xml.skip_element();
                } else {
                    const SheetCell cell = ods_cell(xml);
                    // Empty repeated cells (to the sheet's edge) cost nothing; a filled one
                    // is copied only as far as columns are read.
                    if (!cell.text.isEmpty()) {
                        // A filled cell in column 2 repeated 3 times fills the columns 2, 3 and 4;
                        // the end is not included.
                        const int last =
                            std::min<qint64>(qint64(column) + column_repeat, MAX_SHEET_COLUMNS);
                        for (int c = column; c < last; ++c) {
                            cells.append({c, cell});
                        }
                        if (rows_spanned > 1 || columns_spanned > 1) {
                            builder.add_merge(first_line, column, first_line + rows_spanned - 1,
                                              column + columns_spanned - 1);
                        }
                    }
                }
                // Added up in 64 bits and capped, so that many large repeat counts in one row
                // cannot overflow the int.
                column = int(std::min<qint64>(qint64(column) + column_repeat, 1 << 30));
            }
            if (!cells.isEmpty()) {
                // Empty rows may run past the last row (larger sheets); content may not.
                if (first_line + qint64(row_repeat) - 1 > MAX_SHEET_ROW_NUMBER) {
                    damaged(u"Die Tabelle hat mehr Zeilen, als eine Tabelle haben kann."_s);
                }
                // A filled row repeated: each copy is a row (the limit on rows holds).
                if (row_repeat > MAX_SHEET_ROWS) {
                    // Refused at once. Budget::add_row would stop the loop below as well, but only
                    // after filling rows up to the limit.
                    too_many_rows();
                }
                for (int r = 0; r < row_repeat; ++r) {
                    for (const auto& [c, cell] : cells) {
                        builder.set_cell(first_line + r, c, cell);
                    }
                }
            }
            // Kept within reach of the last row, however many empty rows follow.
            line = int(std::min<qint64>(qint64(line) + row_repeat, MAX_SHEET_ROW_NUMBER + 1));
        } else if (xml.name() == u"table-column"_s || xml.name() == u"table-columns"_s ||
                   xml.name() == u"table-header-columns"_s || xml.name() == u"shapes"_s ||
                   xml.name() == u"named-expressions"_s) {
            // Column definitions have no cell content. Skipping the drawings keeps a row nested in
            // one of them from being counted as a row of this sheet.
            xml.skip_element();
        }
    }
    return builder.finish(name);
}

// An encrypted OpenDocument file is an ordinary zip archive without the flag that ZipArchive::read
// looks at; only the manifest, itself readable, tells. One encrypted part is enough for true.
bool ods_encrypted(ZipArchive& zip) {
    const QString manifest = u"META-INF/manifest.xml"_s;
    if (!zip.contains(manifest)) {
        return false;
    }
    XmlReader xml(zip.read(manifest));
    while (!xml.at_end()) {
        xml.next();
        if (xml.start() && xml.name() == u"encryption-data"_s) {
            return true;
        }
    }
    return false;
}

#ifdef LINDORA_HAVE_MINIZIP

// ----- writing -----

QByteArray xml_part(const std::function<void(QXmlStreamWriter&)>& body) {
    // Writes one XML part as UTF-8 and marks it as standalone. body has to write the root element;
    // writeEndDocument closes whatever it has left open.
    QByteArray data;
    QXmlStreamWriter xml(&data);
    xml.writeStartDocument(u"1.0"_s, true);
    body(xml);
    xml.writeEndDocument();
    return data;
}

// XML 1.0 has no place for most control characters; they become spaces.
QString xml_safe(const QString& text) {
    // Replaces one character by one, so the length stays. A single forbidden character in a
    // member's text would make the whole part unreadable as XML.
    QString safe = text;
    for (QChar& c : safe) {
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') {
            c = u' ';
        } else if (c.unicode() == 0xfffe || c.unicode() == 0xffff) {
            c = QChar(0xfffd);
        }
    }
    return safe;
}

// Letters have no zero, hence the n - 1 in each step. Column 54: n = 55 gives C, then 54 / 26 = 2
// gives B, then 0 ends it: "BC". Column 25 is "Z" and 26 is "AA".
QString column_name(int column) {
    QString name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26) {
        name.prepend(QChar(u'A' + (n - 1) % 26));
    }
    return name;
}

// Counting from 30.12.1899 makes up for the 29 February 1900 that Excel counts, so the result is
// right from 01.03.1900 (61) on. sheet_part writes earlier dates as text.
qint64 excel_serial(const QDate& date) {
    return QDate(1899, 12, 30).daysTo(date);
}

const QString MAIN_NS = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;
const QString REL_NS = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;
const QString PACKAGE_REL_NS = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;

// The values are written as the s attribute of the cells and are positions in the cellXfs list of
// styles_part. A new style has to be added at the same place in both.
enum Style { DEFAULT_STYLE, HEADER_STYLE, DATE_STYLE, TEXT_STYLE };

void write_text_cell(QXmlStreamWriter& xml, const QString& reference, const QString& text,
                     int style) {
    // Written by its bare name, which falls into the default namespace that sheet_part declares.
    xml.writeStartElement(u"c"_s);
    xml.writeAttribute(u"r"_s, reference);
    xml.writeAttribute(u"s"_s, QString::number(style));
    // An inline string is text whatever it begins with: nothing written here is a formula.
    xml.writeAttribute(u"t"_s, u"inlineStr"_s);
    xml.writeStartElement(u"is"_s);
    xml.writeStartElement(u"t"_s);
    const QString safe = xml_safe(text);
    // Without this attribute a reader may drop blanks at either end. The comparison uses the
    // cleaned text, since a control character at the end has become a blank by then.
    if (safe != safe.trimmed()) {
        xml.writeAttribute(u"xml:space"_s, u"preserve"_s);
    }
    xml.writeCharacters(safe);
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndElement();
}

QByteArray sheet_part(const XlsxDocument& document) {
    // The headers set the width of the table: cells beyond them are not written.
    const int columns = int(document.headers.size());
    const int last_line = int(document.rows.size()) + 1;
    const QString range = u"A1:%1%2"_s.arg(column_name(std::max(columns, 1) - 1)).arg(last_line);
    QList<int> widths;
    for (int c = 0; c < columns; ++c) {
        qsizetype longest = document.headers[c].size() + 3; // room for the filter button
        for (const QList<XlsxCell>& row : document.rows) {
            // value() gives an empty cell for a row shorter than the headers, where [] would go
            // past the end.
            const XlsxCell cell = row.value(c);
            if (cell.date.isValid()) {
                // The length of a date written as dd.MM.yyyy.
                longest = std::max<qsizetype>(longest, 10);
                continue;
            }
            for (const QString& text_line : cell.text.split(u'\n')) {
                longest = std::max(longest, text_line.size());
            }
        }
        // In characters, with 2 to spare: the header "Name" counts 4 + 3 and gives 9. One very
        // long text widens its column to 60 at most.
        widths.append(int(std::clamp<qsizetype>(longest + 2, 8, 60)));
    }
    return xml_part([&](QXmlStreamWriter& xml) {
        // Namespaces are declared before the root's start element, so the writer puts them on it.
        // The order of the elements that follow is laid down by the format: Excel takes a sheet
        // with cols after sheetData, for example, as damaged.
        xml.writeDefaultNamespace(MAIN_NS);
        xml.writeNamespace(REL_NS, u"r"_s);
        xml.writeStartElement(MAIN_NS, u"worksheet"_s);
        // An empty element takes the attributes written after it, until the next element begins.
        xml.writeEmptyElement(MAIN_NS, u"dimension"_s);
        xml.writeAttribute(u"ref"_s, range);
        xml.writeStartElement(MAIN_NS, u"sheetViews"_s);
        xml.writeStartElement(MAIN_NS, u"sheetView"_s);
        xml.writeAttribute(u"tabSelected"_s, u"1"_s);
        xml.writeAttribute(u"workbookViewId"_s, u"0"_s);
        // Freezes the header: one line is split off at the top, and the lower part begins with A2,
        // which is also the selected cell.
        xml.writeEmptyElement(MAIN_NS, u"pane"_s);
        xml.writeAttribute(u"ySplit"_s, u"1"_s);
        xml.writeAttribute(u"topLeftCell"_s, u"A2"_s);
        xml.writeAttribute(u"activePane"_s, u"bottomLeft"_s);
        xml.writeAttribute(u"state"_s, u"frozen"_s);
        xml.writeEmptyElement(MAIN_NS, u"selection"_s);
        xml.writeAttribute(u"pane"_s, u"bottomLeft"_s);
        xml.writeAttribute(u"activeCell"_s, u"A2"_s);
        xml.writeAttribute(u"sqref"_s, u"A2"_s);
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEmptyElement(MAIN_NS, u"sheetFormatPr"_s);
        xml.writeAttribute(u"defaultRowHeight"_s, u"15"_s);
        // The format allows no cols element without a col in it, so it is left out when there are
        // no headers.
        if (columns > 0) {
            xml.writeStartElement(MAIN_NS, u"cols"_s);
            for (int c = 0; c < columns; ++c) {
                xml.writeEmptyElement(MAIN_NS, u"col"_s);
                xml.writeAttribute(u"min"_s, QString::number(c + 1));
                xml.writeAttribute(u"max"_s, QString::number(c + 1));
                xml.writeAttribute(u"width"_s, QString::number(widths[c]));
                xml.writeAttribute(u"customWidth"_s, u"1"_s);
            }
            xml.writeEndElement();
        }
        xml.writeStartElement(MAIN_NS, u"sheetData"_s);
        xml.writeStartElement(MAIN_NS, u"row"_s);
        xml.writeAttribute(u"r"_s, u"1"_s);
        for (int c = 0; c < columns; ++c) {
            write_text_cell(xml, column_name(c) + u'1', document.headers[c], HEADER_STYLE);
        }
        xml.writeEndElement();
        for (qsizetype r = 0; r < document.rows.size(); ++r) {
            const QString line = QString::number(r + 2);
            xml.writeStartElement(MAIN_NS, u"row"_s);
            xml.writeAttribute(u"r"_s, line);
            for (int c = 0; c < columns; ++c) {
                const XlsxCell cell = document.rows[r].value(c);
                const QString reference = column_name(c) + line;
                // Dates before March 1900 fall into Excel's leap-year error: text instead.
                if (cell.date.isValid() && cell.date >= QDate(1900, 3, 1)) {
                    xml.writeStartElement(MAIN_NS, u"c"_s);
                    xml.writeAttribute(u"r"_s, reference);
                    xml.writeAttribute(u"s"_s, QString::number(DATE_STYLE));
                    // The bare number of days, for 05.03.1985 that is 31111. It is the format of
                    // DATE_STYLE that makes Excel show it as a date.
                    xml.writeTextElement(MAIN_NS, u"v"_s, QString::number(excel_serial(cell.date)));
                    xml.writeEndElement();
                } else {
                    const QString text =
                        cell.date.isValid() ? cell.date.toString(u"dd.MM.yyyy"_s) : cell.text;
                    // Empty cells are left out. The others keep their places through their
                    // references.
                    if (!text.isEmpty()) {
                        write_text_cell(xml, reference, text, TEXT_STYLE);
                    }
                }
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
        // The same range has to stand in the hidden name that workbook_part writes. Both are
        // worked out from the headers and the number of rows.
        xml.writeEmptyElement(MAIN_NS, u"autoFilter"_s);
        xml.writeAttribute(u"ref"_s, range);
        xml.writeEndElement();
    });
}

QByteArray styles_part() {
    return xml_part([](QXmlStreamWriter& xml) {
        xml.writeDefaultNamespace(MAIN_NS);
        xml.writeStartElement(MAIN_NS, u"styleSheet"_s);
        xml.writeStartElement(MAIN_NS, u"numFmts"_s);
        xml.writeAttribute(u"count"_s, u"1"_s);
        xml.writeEmptyElement(MAIN_NS, u"numFmt"_s);
        // The ids below 164 are kept for built-in formats. The date entry in the list of cell
        // formats below refers to this number.
        xml.writeAttribute(u"numFmtId"_s, u"164"_s);
        // Shown as TT.MM.JJJJ by a German Excel: the file holds the codes in English.
        xml.writeAttribute(u"formatCode"_s, u"DD.MM.YYYY"_s);
        xml.writeEndElement();
        xml.writeStartElement(MAIN_NS, u"fonts"_s);
        xml.writeAttribute(u"count"_s, u"2"_s);
        // Fonts are referred to by position: 0 is the normal one, 1 the bold one of the header.
        for (const bool bold : {false, true}) {
            xml.writeStartElement(MAIN_NS, u"font"_s);
            if (bold) {
                xml.writeEmptyElement(MAIN_NS, u"b"_s);
            }
            xml.writeEmptyElement(MAIN_NS, u"sz"_s);
            xml.writeAttribute(u"val"_s, u"11"_s);
            xml.writeEmptyElement(MAIN_NS, u"name"_s);
            xml.writeAttribute(u"val"_s, u"Calibri"_s);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        xml.writeStartElement(MAIN_NS, u"fills"_s);
        xml.writeAttribute(u"count"_s, u"2"_s);
        // Excel reserves the first two fills for these patterns, whatever the file defines there,
        // so both are written although the cells use only the first.
        for (const QString& pattern : {u"none"_s, u"gray125"_s}) {
            xml.writeStartElement(MAIN_NS, u"fill"_s);
            xml.writeEmptyElement(MAIN_NS, u"patternFill"_s);
            xml.writeAttribute(u"patternType"_s, pattern);
            xml.writeEndElement();
        }
        xml.writeEndElement();
        xml.writeStartElement(MAIN_NS, u"borders"_s);
        xml.writeAttribute(u"count"_s, u"1"_s);
        xml.writeStartElement(MAIN_NS, u"border"_s);
        for (const QString& side : {u"left"_s, u"right"_s, u"top"_s, u"bottom"_s, u"diagonal"_s}) {
            xml.writeEmptyElement(MAIN_NS, side);
        }
        xml.writeEndElement();
        xml.writeEndElement();
        // The base format to which the xfId 0 of each cell format and the "Normal" style below
        // refer.
        xml.writeStartElement(MAIN_NS, u"cellStyleXfs"_s);
        xml.writeAttribute(u"count"_s, u"1"_s);
        xml.writeEmptyElement(MAIN_NS, u"xf"_s);
        xml.writeAttribute(u"numFmtId"_s, u"0"_s);
        xml.writeAttribute(u"fontId"_s, u"0"_s);
        xml.writeAttribute(u"fillId"_s, u"0"_s);
        xml.writeAttribute(u"borderId"_s, u"0"_s);
        xml.writeEndElement();
        // In the order of Style: default, header (bold text), date, text ("@", so that an
        // edited cell stays text).
        const struct {
            const char16_t* format;
            const char16_t* font;
        } xfs[] = {{u"0", u"0"}, {u"49", u"1"}, {u"164", u"0"}, {u"49", u"0"}};
        xml.writeStartElement(MAIN_NS, u"cellXfs"_s);
        // Counted from the list itself, so a further format cannot leave a wrong count behind.
        xml.writeAttribute(u"count"_s, QString::number(std::size(xfs)));
        for (const auto& xf : xfs) {
            xml.writeEmptyElement(MAIN_NS, u"xf"_s);
            xml.writeAttribute(u"numFmtId"_s, QString::fromUtf16(xf.format));
            xml.writeAttribute(u"fontId"_s, QString::fromUtf16(xf.font));
            xml.writeAttribute(u"fillId"_s, u"0"_s);
            xml.writeAttribute(u"borderId"_s, u"0"_s);
            xml.writeAttribute(u"xfId"_s, u"0"_s);
            // Says that the number format and the font of this entry count and not those of the
            // base style.
            xml.writeAttribute(u"applyNumberFormat"_s, u"1"_s);
            xml.writeAttribute(u"applyFont"_s, u"1"_s);
        }
        xml.writeEndElement();
        xml.writeStartElement(MAIN_NS, u"cellStyles"_s);
        xml.writeAttribute(u"count"_s, u"1"_s);
        xml.writeEmptyElement(MAIN_NS, u"cellStyle"_s);
        xml.writeAttribute(u"name"_s, u"Normal"_s);
        xml.writeAttribute(u"xfId"_s, u"0"_s);
        xml.writeAttribute(u"builtinId"_s, u"0"_s);
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

QByteArray workbook_part(const XlsxDocument& document) {
    // At least one column, as in sheet_part, so that both ranges agree for a table without
    // headers.
    const int columns = std::max(int(document.headers.size()), 1);
    const QString sheet = document.sheet_name;
    return xml_part([&](QXmlStreamWriter& xml) {
        xml.writeDefaultNamespace(MAIN_NS);
        xml.writeNamespace(REL_NS, u"r"_s);
        xml.writeStartElement(MAIN_NS, u"workbook"_s);
        xml.writeStartElement(MAIN_NS, u"bookViews"_s);
        // The workbookViewId 0 in the sheet refers to this view.
        xml.writeEmptyElement(MAIN_NS, u"workbookView"_s);
        xml.writeEndElement();
        xml.writeStartElement(MAIN_NS, u"sheets"_s);
        xml.writeEmptyElement(MAIN_NS, u"sheet"_s);
        xml.writeAttribute(u"name"_s, sheet);
        xml.writeAttribute(u"sheetId"_s, u"1"_s);
        // The id under which write_xlsx lists the worksheet in the workbook's relationships; the
        // two have to match.
        xml.writeAttribute(REL_NS, u"id"_s, u"rId1"_s);
        xml.writeEndElement();
        // Excel keeps the filtered range under this hidden name.
        xml.writeStartElement(MAIN_NS, u"definedNames"_s);
        xml.writeStartElement(MAIN_NS, u"definedName"_s);
        xml.writeAttribute(u"name"_s, u"_xlnm._FilterDatabase"_s);
        // Counts the sheets from 0, unlike sheetId above.
        xml.writeAttribute(u"localSheetId"_s, u"0"_s);
        xml.writeAttribute(u"hidden"_s, u"1"_s);
        // Inside the quotes a quote in the sheet's name is doubled: a sheet called Max's with 3
        // columns and 10 rows gives 'Max''s'!$A$1:$C$11.
        xml.writeCharacters(
            u"'%1'!$A$1:$%2$%3"_s
                .arg(QString(sheet).replace(u"'"_s, u"''"_s), column_name(columns - 1))
                .arg(document.rows.size() + 1));
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    });
}

// Each entry is id, type and target, in this order. Targets count from the folder of the part that
// has the relationships, which is why the sheet is "worksheets/sheet1.xml" when seen from the
// workbook.
QByteArray relationships_part(const QList<std::array<QString, 3>>& entries) {
    return xml_part([&](QXmlStreamWriter& xml) {
        xml.writeDefaultNamespace(PACKAGE_REL_NS);
        xml.writeStartElement(PACKAGE_REL_NS, u"Relationships"_s);
        for (const auto& [id, type, target] : entries) {
            xml.writeEmptyElement(PACKAGE_REL_NS, u"Relationship"_s);
            xml.writeAttribute(u"Id"_s, id);
            xml.writeAttribute(u"Type"_s, type);
            xml.writeAttribute(u"Target"_s, target);
        }
        xml.writeEndElement();
    });
}

QByteArray content_types_part() {
    const QString ns = u"http://schemas.openxmlformats.org/package/2006/content-types"_s;
    const QString office = u"application/vnd.openxmlformats-officedocument."_s;
    return xml_part([&](QXmlStreamWriter& xml) {
        xml.writeDefaultNamespace(ns);
        xml.writeStartElement(ns, u"Types"_s);
        for (const auto& [extension, type] :
             {std::pair{u"rels"_s, u"application/vnd.openxmlformats-package.relationships+xml"_s},
              std::pair{u"xml"_s, u"application/xml"_s}}) {
            xml.writeEmptyElement(ns, u"Default"_s);
            xml.writeAttribute(u"Extension"_s, extension);
            xml.writeAttribute(u"ContentType"_s, type);
        }
        // The parts all end in .xml, so the default type by suffix does not tell them apart. A
        // part added in write_xlsx needs an entry here, with a leading slash that the name in the
        // archive does not have.
        const QList<std::pair<QString, QString>> overrides = {
            {u"/xl/workbook.xml"_s, office + u"spreadsheetml.sheet.main+xml"_s},
            {u"/xl/worksheets/sheet1.xml"_s, office + u"spreadsheetml.worksheet+xml"_s},
            {u"/xl/styles.xml"_s, office + u"spreadsheetml.styles+xml"_s},
            {u"/docProps/core.xml"_s,
             u"application/vnd.openxmlformats-package.core-properties+xml"_s},
            {u"/docProps/app.xml"_s, office + u"extended-properties+xml"_s}};
        for (const auto& [part, type] : overrides) {
            xml.writeEmptyElement(ns, u"Override"_s);
            xml.writeAttribute(u"PartName"_s, part);
            xml.writeAttribute(u"ContentType"_s, type);
        }
        xml.writeEndElement();
    });
}

QByteArray core_part(const XlsxDocument& document) {
    const QString cp = u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties"_s;
    const QString dc = u"http://purl.org/dc/elements/1.1/"_s;
    const QString dcterms = u"http://purl.org/dc/terms/"_s;
    const QString xsi = u"http://www.w3.org/2001/XMLSchema-instance"_s;
    // Converted to UTC because of the Z at the end. If document.created is set, write_zip uses it
    // too, and no time in the file comes from the clock.
    const QString stamp =
        (document.created.isValid() ? document.created : QDateTime::currentDateTimeUtc())
            .toUTC()
            .toString(u"yyyy-MM-ddTHH:mm:ssZ"_s);
    return xml_part([&](QXmlStreamWriter& xml) {
        xml.writeNamespace(cp, u"cp"_s);
        xml.writeNamespace(dc, u"dc"_s);
        xml.writeNamespace(dcterms, u"dcterms"_s);
        xml.writeNamespace(xsi, u"xsi"_s);
        xml.writeStartElement(cp, u"coreProperties"_s);
        xml.writeTextElement(dc, u"title"_s, xml_safe(document.title));
        xml.writeTextElement(dc, u"creator"_s, xml_safe(document.creator));
        xml.writeTextElement(cp, u"lastModifiedBy"_s, xml_safe(document.creator));
        for (const QString& name : {u"created"_s, u"modified"_s}) {
            xml.writeStartElement(dcterms, name);
            // The package format demands this type on both times.
            xml.writeAttribute(xsi, u"type"_s, u"dcterms:W3CDTF"_s);
            xml.writeCharacters(stamp);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    });
}

QByteArray app_part(const XlsxDocument& document) {
    const QString ns =
        u"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties"_s;
    return xml_part([&](QXmlStreamWriter& xml) {
        xml.writeDefaultNamespace(ns);
        xml.writeStartElement(ns, u"Properties"_s);
        xml.writeTextElement(ns, u"Application"_s, xml_safe(document.creator));
        xml.writeEndElement();
    });
}

#endif

} // namespace

// Settled when the program is built. Where it is false, opening an archive for reading and
// write_zip both throw with advice to use CSV.
bool spreadsheets_supported() {
#ifdef LINDORA_HAVE_MINIZIP
    return true;
#else
    return false;
#endif
}

// Sniffed from the bytes, not the name: the local headers carry the part names in clear.
bool looks_like_xlsx(const QByteArray& data) {
    if (data.startsWith(CFB_MAGIC)) {
        return true; // a protected workbook or an old .xls; the reader says which
    }
    // looks_like_ods goes first, so that a file is claimed by one format only. A package of
    // another Office program also has [Content_Types].xml and is accepted here; read_xlsx then
    // refuses it for want of a worksheet.
    return data.startsWith(ZIP_MAGIC) && !looks_like_ods(data) &&
           (data.contains("xl/workbook.xml") || data.contains("[Content_Types].xml"));
}

bool looks_like_ods(const QByteArray& data) {
    if (!data.startsWith(ZIP_MAGIC)) {
        return false;
    }
    // The first part of an OpenDocument file is its uncompressed media type; a file of a
    // less careful writer has at least its content part (the reader checks the type).
    if (data.size() > 38 && data.mid(30, 8) == "mimetype") {
        // A local header has 30 bytes, then comes the name, here 8 long, so the content begins at
        // 38. If the type is another one, the answer is no, even though a text document has a
        // content.xml too.
        return data.mid(38, ODS_MIMETYPE.size()) == ODS_MIMETYPE;
    }
    return data.contains("content.xml") && !data.contains("xl/workbook.xml");
}

Workbook read_xlsx(const QByteArray& data) {
    if (data.startsWith(CFB_MAGIC)) {
        // Excel puts a workbook with a password into an OLE container as EncryptedPackage.
        const QString marker = u"EncryptedPackage"_s;
        // The container stores its names in UTF-16, so the marker is searched for as the bytes of
        // the string, two per character.
        const QByteArray utf16(reinterpret_cast<const char*>(marker.utf16()), marker.size() * 2);
        if (data.contains(utf16)) {
            password_protected();
        }
        fail(u"Das ist eine Arbeitsmappe im alten Excel-Format (.xls). Bitte in Excel oder "
             u"LibreOffice als .xlsx speichern und dann importieren."_s);
    }
    ZipArchive zip(data);
    QString workbook_part = u"xl/workbook.xml"_s;
    // The package's own relationships say where the workbook is. The usual path above holds when
    // they do not.
    for (const Relationship& relation : relationships(zip, QString())) {
        if (relation.type == u"officeDocument"_s) {
            workbook_part = relation.target;
        }
    }
    if (!zip.contains(workbook_part)) {
        damaged(u"Die Arbeitsmappe fehlt im Archiv."_s);
    }
    const QHash<QString, Relationship> relations = relationships(zip, workbook_part);
    XlsxContext context;
    QList<std::pair<QString, QString>> sheets; // name, part
    {
        XmlReader xml(zip.read(workbook_part));
        while (!xml.at_end()) {
            xml.next();
            if (!xml.start()) {
                continue;
            }
            if (xml.name() == u"workbookPr"_s) {
                const QString value = xml.attribute(u"date1904");
                // Decides from which day the serials count; without the element or the attribute
                // it is the 1900 system.
                context.date1904 = value == u"1"_s || value == u"true"_s;
            } else if (xml.name() == u"sheet"_s) {
                const Relationship relation = relations.value(xml.relationship_attribute(u"id"));
                // Chart sheets and dialogs have no cells.
                if (relation.type == u"worksheet"_s && zip.contains(relation.target)) {
                    // In the order in which the workbook lists its sheets, which is the order of
                    // the tabs.
                    sheets.append({xml.attribute(u"name"), relation.target});
                }
            }
        }
    }
    // Both parts have to be read before the first sheet: xlsx_cell looks up texts and styles
    // immediately. The hash has no fixed order, so they are found by type.
    for (const Relationship& relation : relations) {
        if (relation.type == u"sharedStrings"_s) {
            context.strings = shared_strings(zip, relation.target);
        } else if (relation.type == u"styles"_s) {
            context.date_style = date_styles(zip, relation.target);
        }
    }
    Workbook workbook;
    workbook.date1904 = context.date1904;
    Budget budget;
    // All sheets are read, whichever is used later, and they draw on the same budget.
    for (const auto& [name, part] : sheets) {
        workbook.sheets.append(xlsx_sheet(zip, part, name, context, budget));
    }
    // A returned workbook has at least one sheet, though that sheet may have no rows.
    if (workbook.sheets.isEmpty()) {
        damaged(u"Die Arbeitsmappe hat kein Tabellenblatt."_s);
    }
    return workbook;
}

Workbook read_ods(const QByteArray& data) {
    ZipArchive zip(data);
    // Less careful writers leave this part out, so its absence is no reason to refuse. If it is
    // there, it has to name a spreadsheet.
    if (zip.contains(u"mimetype"_s)) {
        const QByteArray type = zip.read(u"mimetype"_s).trimmed();
        if (!type.startsWith(ODS_MIMETYPE)) {
            // The type comes from the file and could be of any length, so the message shows no
            // more than its first 100 bytes.
            fail(u"Die Datei ist ein OpenDocument-Dokument, aber keine Tabelle (%1)."_s.arg(
                QString::fromUtf8(type.left(100))));
        }
    }
    // Has to come before the content is read: encrypted content is no XML and would be reported as
    // damaged instead of protected.
    if (ods_encrypted(zip)) {
        password_protected();
    }
    if (!zip.contains(u"content.xml"_s)) {
        damaged(u"Der Inhalt (content.xml) fehlt im Archiv."_s);
    }
    Workbook workbook;
    Budget budget;
    XmlReader xml(zip.read(u"content.xml"_s));
    while (!xml.at_end()) {
        xml.next();
        if (xml.start() && xml.name() == u"table"_s) {
            // ods_table reads up to the table's end token, so this loop goes on with the next
            // sheet and does not see tables nested in a cell.
            workbook.sheets.append(ods_table(xml, budget));
        }
    }
    if (workbook.sheets.isEmpty()) {
        damaged(u"Das Dokument hat kein Tabellenblatt."_s);
    }
    return workbook;
}

QDate serial_date(double serial, bool date1904) {
    // 2958465 is 31.12.9999, the last day a spreadsheet shows.
    // The 1904 system starts with day 0, the 1900 system with day 1.
    if (!std::isfinite(serial) || serial < (date1904 ? 0 : 1) || serial >= 2958466) {
        // The check comes before the conversion to a whole number, which is undefined for values
        // that do not fit. Not-a-number and infinity end here as well.
        return QDate();
    }
    // Drops the time of day, which xlsx_cell works out from the fraction itself.
    const auto days = qint64(std::floor(serial));
    if (date1904) {
        // 0 is 01.01.1904 here. In the 1900 system the same day has the number 1462.
        return QDate(1904, 1, 1).addDays(days);
    }
    // The 1900 system counts a 29 February 1900 that never was (day 60).
    if (days == 60) {
        return QDate();
    }
    // Two starting days, because the extra day lies between them: 59 is 28.02.1900, 61 is
    // 01.03.1900, and 31111 is 05.03.1985.
    return days < 60 ? QDate(1899, 12, 31).addDays(days) : QDate(1899, 12, 30).addDays(days);
}

QString sheet_date_text(const QDate& date, int seconds_of_day) {
    QString text = date.toString(u"dd.MM.yyyy"_s);
    // Midnight adds nothing, so a plain date stays a plain date. Seconds are cut off, not rounded:
    // 45059 (12:30:59) shows as 12:30.
    if (seconds_of_day > 0) {
        text += u' ' + QTime(0, 0).addSecs(seconds_of_day).toString(u"HH:mm"_s);
    }
    return text;
}

QByteArray write_zip(const QList<std::pair<QString, QByteArray>>& parts, const QDateTime& stamp) {
#ifdef LINDORA_HAVE_MINIZIP
    QByteArray archive;
    MemoryFile file;
    // minizip writes into archive through this MemoryFile, so both have to stay until zipClose is
    // done.
    file.out = &archive;
    zlib_filefunc64_def functions = memory_functions(&file);
    zipFile zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) {
        fail(u"Die Arbeitsmappe kann nicht geschrieben werden."_s);
    }
    // Zip entries store a local time without a zone, hence the conversion.
    const QDateTime now = stamp.isValid() ? stamp.toLocalTime() : QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_year = uInt(now.date().year());
    // minizip counts months from 0, as struct tm does, but QDate counts from 1.
    info.tmz_date.tm_mon = uInt(now.date().month() - 1);
    info.tmz_date.tm_mday = uInt(now.date().day());
    info.tmz_date.tm_hour = uInt(now.time().hour());
    info.tmz_date.tm_min = uInt(now.time().minute());
    info.tmz_date.tm_sec = uInt(now.time().second());
    bool ok = true;
    for (const auto& [name, data] : parts) {
        // An OpenDocument file begins with its media type, stored so that it can be sniffed.
        const bool stored = name == u"mimetype"_s;
        // After the first failure the remaining parts are passed over, because each step runs only
        // while ok is still true.
        ok = ok &&
             zipOpenNewFileInZip64(zip, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0,
                                   nullptr, stored ? 0 : Z_DEFLATED,
                                   stored ? 0 : Z_DEFAULT_COMPRESSION, 0) == ZIP_OK &&
             zipWriteInFileInZip(zip, data.constData(), unsigned(data.size())) == ZIP_OK &&
             zipCloseFileInZip(zip) == ZIP_OK;
    }
    // zipClose stands before ok, so it runs after a failure too and the handle is freed. It also
    // writes the archive's directory, without which no program could open the file.
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok) {
        fail(u"Die Arbeitsmappe kann nicht geschrieben werden."_s);
    }
    return archive;
#else
    (void)parts;
    (void)stamp;
    // Never returns, so this branch needs no result.
    fail(u"Diese Ausgabe von Lindora kann keine Excel-Arbeitsmappen schreiben; bitte als CSV "
         u"exportieren."_s);
#endif
}

QByteArray write_xlsx(const XlsxDocument& document) {
#ifdef LINDORA_HAVE_MINIZIP
    const QString officedoc =
        u"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"_s;
    // The names have to agree in three places: here, in the overrides of content_types_part, and
    // in the relationships that lead from the package to the workbook and from there to the sheet
    // and the styles.
    const QList<std::pair<QString, QByteArray>> parts = {
        {"[Content_Types].xml", content_types_part()},
        {"_rels/.rels",
         relationships_part(
             {{u"rId1"_s, officedoc + u"officeDocument"_s, u"xl/workbook.xml"_s},
              {u"rId2"_s,
               u"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"_s,
               u"docProps/core.xml"_s},
              {u"rId3"_s, officedoc + u"extended-properties"_s, u"docProps/app.xml"_s}})},
        {"docProps/core.xml", core_part(document)},
        {"docProps/app.xml", app_part(document)},
        {"xl/workbook.xml", workbook_part(document)},
        {"xl/_rels/workbook.xml.rels",
         relationships_part({{u"rId1"_s, officedoc + u"worksheet"_s, u"worksheets/sheet1.xml"_s},
                             {u"rId2"_s, officedoc + u"styles"_s, u"styles.xml"_s}})},
        {"xl/styles.xml", styles_part()},
        {"xl/worksheets/sheet1.xml", sheet_part(document)},
    };
    return write_zip(parts, document.created);
#else
    // Does nothing but throw: write_zip has the message for a build without minizip.
    return write_zip({}, document.created);
#endif
}

} // namespace lindora
