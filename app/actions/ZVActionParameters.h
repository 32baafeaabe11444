// ZVActionParameters: the one table of an action's own settings.
//
// Usage rules:
// - An action lists each of its settings once, as a row: the instruction key, the value
//   type, the default, the range or allowed values, the unit and the kind of control the
//   editor shows. ZVAction derives its instruction keys, the editor's values, the
//   instructions and the state from the rows, and every source of instructions (the
//   editor's controls, a workflow document, a drop, the "Workflow" defaults, a script)
//   passes through ZVActionParameter::take, so a value is checked in one place.
// - A value of the wrong type (a dictionary, data or date; an array unless the row reads
//   it itself) is refused: the setting keeps what it had. A number outside the range is clamped to
//   it, or refused when the row says so. A row may turn a stored form into its value first (codes
//   into tags, an array of codes into a mask); the value it keeps is the one instructions hold.
// - Rows are plain values, built once per class (a function-local static table) and read
//   from any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

enum class ZVParameterType {
    Boolean, // bool; any number or text reads as the platform reads a Boolean
    Integer, // qint64; a real truncates toward zero, NaN reads 0
    Real,    // double; NaN is refused unless a row's `fromStored` turns it into a value
    Text,    // QString
};

enum class ZVEditorControl {
    None, // set only through instructions
    CheckBox,
    NumberField, // a text field that takes a number
    Slider,      // a slider with a field beside it
    PopUp,
    Segmented, // a row of tags (radio buttons)
    TextField,
    Custom, // a control of the view's own layout (a matrix of check boxes, ...)
};

enum class ZVOutOfRange {
    Clamp,  // to the nearer end of the range
    Refuse, // the setting keeps its value
};

struct ZVActionParameter {
    QString key;
    ZVParameterType type = ZVParameterType::Boolean;
    QVariant defaultValue;
    // Inclusive bounds for numbers; none when absent.
    std::optional<double> minimum;
    std::optional<double> maximum;
    // Integers and texts: when not empty, the only values taken (besides the range, for
    // numbers with one: a value listed here is taken even outside it, e.g. tempo 0 "the
    // file's").
    QVariantList allowed;
    ZVOutOfRange outOfRange = ZVOutOfRange::Clamp;
    QString unit;
    ZVEditorControl control = ZVEditorControl::None;
    // Whether a run needs the key (requiredInstructionKeys).
    bool required = true;
    // A stored form read into the value before the type and range apply; null: as it is.
    // It sees numbers and texts, and arrays only with `readsArrays`.
    std::function<QVariant(const QVariant &)> fromStored;
    bool readsArrays = false;
    // The instructions hold the value in 32 bits, as the controls always stored it:
    // integers as an int (a wider one wraps as a C cast does, also in the editor), reals
    // as a float (the editor keeps the full value).
    bool narrow = false;
    // Texts: an empty one is left out of the instructions (an empty field asks nothing).
    bool emptyIsAbsent = false;
    // Whether a run reads `fromStored` too; not when it only rounds or limits a value to
    // what the editor's control shows (a run takes the value as stored).
    bool storedFormInRuns = true;
    // What a run reads for an optional key its instructions lack, where that differs from
    // the editor's starting value; none: the default.
    std::optional<QVariant> absentInRuns;

    // Builders for readable tables: ZVActionParameter::integer("divisions", 4).range(2, 1e6).
    static ZVActionParameter boolean(const char *key, bool defaultValue);
    static ZVActionParameter integer(const char *key, qint64 defaultValue);
    static ZVActionParameter real(const char *key, double defaultValue);
    static ZVActionParameter text(const char *key, const QString &defaultValue);
    // A four-character code: an integer read as an unsigned 32-bit value (a wider or
    // negative one wraps as a C cast does), shown in a pop-up.
    static ZVActionParameter code(const char *key, uint32_t defaultValue);
    ZVActionParameter &range(double lowest, double highest,
                             ZVOutOfRange rule = ZVOutOfRange::Clamp);
    ZVActionParameter &atLeast(double lowest, ZVOutOfRange rule = ZVOutOfRange::Clamp);
    ZVActionParameter &oneOf(QVariantList values);
    ZVActionParameter &withUnit(const char *unitName);
    ZVActionParameter &shownAs(ZVEditorControl kind);
    ZVActionParameter &optional();
    ZVActionParameter &in32Bits();
    ZVActionParameter &absentWhenEmpty();
    ZVActionParameter &readingStored(std::function<QVariant(const QVariant &)> convert,
                                     bool arrays = false);
    // How the editor reads a stored value (rounded or limited to what its control shows);
    // runs read the value as stored.
    ZVActionParameter &readingInEditor(std::function<QVariant(const QVariant &)> editorRead);
    ZVActionParameter &whenAbsentInRuns(QVariant value);

    // The value `stored` gives this setting: of the row's type, within its range and
    // allowed values as the row says. Nullopt when it is refused, with the reason in `why`
    // (for the log).
    std::optional<QVariant> take(const QVariant &stored, QString *why = nullptr) const;
    // The value a run reads from `stored`: its stored form read, the value left as the
    // property-list readers convert it (no range: the run's own checks refuse rather than
    // change what it was asked). Nullopt for what no reader converts (a dictionary, data,
    // a date; an array unless the row reads arrays).
    std::optional<QVariant> read(const QVariant &stored) const;
    // What a run reads when the key is absent.
    QVariant runDefault() const { return absentInRuns.value_or(defaultValue); }
};

class ZVParameterTable {
public:
    ZVParameterTable() = default;
    ZVParameterTable(std::initializer_list<ZVActionParameter> rows);
    ZVParameterTable(std::vector<ZVActionParameter> rows);

    bool isEmpty() const { return m_rows.empty(); }
    const std::vector<ZVActionParameter> &rows() const { return m_rows; }
    // The row of `key`; null for a key the table does not hold.
    const ZVActionParameter *find(const QString &key) const;
    QStringList keys() const;
    QStringList requiredKeys() const;
    // Every row's default.
    QVariantMap defaults() const;
    // Takes each key of `instructions` the table holds into `values`; a refused value
    // leaves its key as it was and is logged under `who`. Answers the keys refused.
    QStringList apply(const QVariantMap &instructions, QVariantMap &values,
                      const QString &who) const;

private:
    std::vector<ZVActionParameter> m_rows;
};

// Typed reads of an action's settings: the editor's values, or a run's instructions read
// through the table once per run. Each typed read converts as the property-list readers
// do (VLValue), so a run reads a number, a Boolean or a text as it always read it; the
// row's stored form (codes into tags, an array of codes into a mask) applies first.
// Missing keys read the default (a run's, where its row names one).
class ZVActionSettings {
public:
    // An editor's values, each already taken through its row.
    ZVActionSettings(const ZVParameterTable &table, QVariantMap values);
    // A run's instructions: each key the table holds as its row reads it; the rest (the
    // destination, a unit's state, the run's own keys) stays in instructions(). A value
    // no reader converts (a dictionary where a number belongs) reads as nothing for a
    // required key, as the property-list readers read it, and as absent for an optional
    // one.
    static ZVActionSettings fromInstructions(const ZVParameterTable &table,
                                             const QVariantMap &instructions);

    // A key of the table: its value, else its default. Any other key: the run's
    // instruction as it stands (invalid when absent).
    QVariant value(const QString &key) const;
    // Whether the run's instructions hold a readable value for the key.
    bool contains(const QString &key) const;
    bool boolean(const QString &key) const;
    int64_t integer(const QString &key) const;
    int32_t int32(const QString &key) const;
    uint32_t uint32(const QString &key) const;
    double real(const QString &key) const;
    float real32(const QString &key) const;
    QString text(const QString &key) const;
    const QVariantMap &values() const { return m_values; }
    // The run's whole instruction dictionary; empty for an editor's settings.
    const QVariantMap &instructions() const { return m_instructions; }

private:
    const ZVParameterTable *m_table;
    QVariantMap m_values;
    QVariantMap m_instructions;
    bool m_run = false;
};
