/*
 * Checks helpers that work on containers of raw or shared pointers, in a std::vector or a QList,
 * and a merge of nested QVariantMaps. The sending tests let the elements write into one journal,
 * so its content shows which elements were reached, in what order and with which arguments. The
 * adding tests use distinct objects with equal values, so that a comparison by value would give
 * another result than one by address. The merge test compares whole maps, which also catches keys
 * that should not be there.
 */
#include "util/KSCollectionAdditions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace KSCollectionAdditions;

namespace {

// An element that records every call it receives in a shared journal.
class Recorder {
public:
    // The journal is borrowed and must outlive the recorder. Several recorders share it, which
    // makes the order of calls between them visible.
    Recorder(QString name, QStringList* journal) : m_name(std::move(name)), m_journal(journal) {}
    void note(const QString& what) { m_journal->append(m_name + QLatin1Char(':') + what); }
    void noteTwo(const QString& first, int second)
    {
        m_journal->append(QStringLiteral("%1:%2/%3").arg(m_name, first, QString::number(second)));
    }

private:
    QString m_name;
    QStringList* m_journal;
};

} // namespace

TEST(KSCollectionAdditions, MakeObjectsPerformSendsToEveryElementInOrder)
{
    QStringList journal;
    auto a = std::make_shared<Recorder>(QStringLiteral("a"), &journal);
    auto b = std::make_shared<Recorder>(QStringLiteral("b"), &journal);
    // The list holds a twice, and a must be told twice: sending does not drop duplicates.
    const std::vector<std::shared_ptr<Recorder>> shared = {a, b, a};
    makeObjectsPerform(shared, &Recorder::note, QStringLiteral("x"));
    EXPECT_EQ(journal, QStringList({"a:x", "b:x", "a:x"}));

    journal.clear();
    const QList<Recorder*> raw = {b.get(), a.get()};
    makeObjectsPerform(raw, &Recorder::noteTwo, QStringLiteral("y"), 7);
    EXPECT_EQ(journal, QStringList({"b:y/7", "a:y/7"}));

    journal.clear();
    // A callable gets the element as its first argument and the extra arguments after it, so "z"
    // arrives as what and is journalled doubled.
    makeObjectsPerform(raw, [](Recorder* r, const QString& what) { r->note(what + what); }, QStringLiteral("z"));
    EXPECT_EQ(journal, QStringList({"b:zz", "a:zz"}));

    journal.clear();
    makeObjectsPerform(std::vector<std::shared_ptr<Recorder>>{}, &Recorder::note, QStringLiteral("never"));
    EXPECT_TRUE(journal.isEmpty());
}

TEST(KSCollectionAdditions, MakeObjectsPerformReachesEveryElementWhenTheOperationChangesTheArray)
{
    // Each element removes itself from the array when told, as an observer leaving would.
    std::vector<int*> array;
    int values[4] = {0, 1, 2, 3};
    for (int& value : values)
        array.push_back(&value);
    std::vector<int> reached;
    makeObjectsPerform(array, [&](int* element, int bump) {
        // The value is stored before the bump, so reached holds 0 to 3 while the last element ends
        // as 3 + 10 = 13.
        reached.push_back(*element);
        *element += bump;
        // Each call shrinks the vector that is being sent through. A plain loop over the live
        // vector would skip elements or go on with iterators the erase has invalidated.
        std::erase(array, element);
    }, 10);
    EXPECT_EQ(reached, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(array.empty());
    EXPECT_EQ(values[3], 13);
}

TEST(KSCollectionAdditions, AddObjectIfAbsentComparesIdentityNotEquality)
{
    auto text = std::make_shared<QString>(QStringLiteral("same"));
    auto equalText = std::make_shared<QString>(QStringLiteral("same"));
    QList<std::shared_ptr<QString>> array;
    EXPECT_TRUE(addObjectIfAbsent(array, text));
    EXPECT_FALSE(addObjectIfAbsent(array, text));
    EXPECT_TRUE(addObjectIfAbsent(array, equalText)); // equal but distinct: appended
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array.at(0), text);
    EXPECT_EQ(array.at(1), equalText);

    QString first = QStringLiteral("p"), second = QStringLiteral("p");
    std::vector<QString*> raw;
    EXPECT_TRUE(addObjectIfAbsent(raw, &first));
    EXPECT_TRUE(addObjectIfAbsent(raw, &second));
    EXPECT_FALSE(addObjectIfAbsent(raw, &first));
    EXPECT_EQ(raw, (std::vector<QString*>{&first, &second}));
}

TEST(KSCollectionAdditions, AddObjectsFromArrayIfAbsentKeepsOrderAndSkipsHeldObjects)
{
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(1), c = std::make_shared<int>(1);
    std::vector<std::shared_ptr<int>> array = {a};
    const QList<std::shared_ptr<int>> others = {b, a, c, b};
    // b is appended, a is already held, c is appended, and the second b meets the one just added,
    // so the count is 2 and not 3.
    EXPECT_EQ(addObjectsFromArrayIfAbsent(array, others), 2);
    EXPECT_EQ(array, (std::vector<std::shared_ptr<int>>{a, b, c}));

    // Adding an array to itself changes nothing (and must not read moved elements).
    EXPECT_EQ(addObjectsFromArrayIfAbsent(array, array), 0);
    EXPECT_EQ(array, (std::vector<std::shared_ptr<int>>{a, b, c}));
}

TEST(KSCollectionAdditions, MergeDataFromDictMergesNestedDictionariesIntoACopy)
{
    const QVariantMap receiver = {
        {"Name", "old"},
        {"Keep", "kept"},
        {"Commands", QVariantMap{{"ls", "ls -l"}, {"rm", "rm -f"}, {"Deep", QVariantMap{{"a", "1"}, {"b", "2"}}}}},
        {"Scalar", "text"},
        {"Dict", QVariantMap{{"x", "1"}}},
        {"List", QVariantList{"a", "b"}},
    };
    // Kept to show that the merge leaves its first argument alone, nested maps included.
    const QVariantMap receiverBefore = receiver;
    const QVariantMap other = {
        {"Name", "new"},
        {"Commands", QVariantMap{{"rm", "rm -i"}, {"cp", "cp -p"}, {"Deep", QVariantMap{{"b", "two"}}}}},
        {"Scalar", QVariantMap{{"now", "a dictionary"}}}, // a dictionary over a text replaces it
        {"Dict", "now a text"},                         // a text over a dictionary replaces it
        {"List", QVariantList{"c"}},                    // arrays are replaced, not joined
        {"Added", "value"},
        {"Missing", QVariant()},                        // no value: nothing set
    };
    // Where both sides hold a dictionary the two are merged, at the inner level too: Commands
    // keeps ls, takes the new rm and gains cp, while Deep keeps a and has b replaced.
    const QVariantMap expected = {
        {"Name", "new"},
        {"Keep", "kept"},
        {"Commands", QVariantMap{{"ls", "ls -l"}, {"rm", "rm -i"}, {"cp", "cp -p"},
                                 {"Deep", QVariantMap{{"a", "1"}, {"b", "two"}}}}},
        {"Scalar", QVariantMap{{"now", "a dictionary"}}},
        {"Dict", "now a text"},
        {"List", QVariantList{"c"}},
        {"Added", "value"},
    };
    EXPECT_EQ(mergeDataFromDict(receiver, other), expected);
    EXPECT_EQ(receiver, receiverBefore);

    EXPECT_EQ(mergeDataFromDict(receiver, QVariantMap()), receiver);
    // With nothing to merge into, the nested map is taken over as it is, and a key without a value
    // still creates no entry.
    EXPECT_EQ(mergeDataFromDict(QVariantMap(), other).value("Commands"), other.value("Commands"));
    EXPECT_FALSE(mergeDataFromDict(QVariantMap(), other).contains("Missing"));
}
