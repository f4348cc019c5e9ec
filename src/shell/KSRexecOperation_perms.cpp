// The mode text chmod gets. A single file, or a selection whose entries agree on every bit,
// gets the absolute octal mode. A selection with mixed values has a mask of the bits that
// differ between its entries: those stay as they are on each file, so the text is made of
// symbolic groups that set and clear only the other bits ("u=rw,g=r,o-t").
#include "shell/KSRexecOperation.h"

namespace {

struct Letter {
    int bit;
    char letter;
};

// The bits of one class with their letters, in the order chmod texts are written.
constexpr Letter kUser[] = {{0400, 'r'}, {0200, 'w'}, {0100, 'x'}, {04000, 's'}};
constexpr Letter kGroup[] = {{040, 'r'}, {020, 'w'}, {010, 'x'}, {02000, 's'}};
constexpr Letter kOthers[] = {{04, 'r'}, {02, 'w'}, {01, 'x'}, {01000, 't'}};

// A class is whole when none of its bits stays as it is: "=" then says everything.
constexpr int kUserBits = 04700;
constexpr int kGroupBits = 02070;
constexpr int kOthersBits = 01007;

template <size_t N>
QString lettersOf(int bits, const Letter (&letters)[N])
{
    QString text;
    for (const Letter& l : letters) {
        if (bits & l.bit)
            text += QLatin1Char(l.letter);
    }
    return text;
}

// One class's letters to set and to clear, and whether the class is whole.
struct ClassChange {
    QString set;
    QString clear;
    bool whole = false;
    bool done = false;
};

} // namespace

QString KSRexecOperation::getPermString(int mode, int unchangedMask)
{
    const int mask = unchangedMask & 07777;
    if (mask == 0)
        return QString::asprintf("%03o", unsigned(mode & 07777));

    const int toSet = mode & ~mask & 07777;
    const int toClear = ~mode & ~mask & 07777;
    ClassChange user{lettersOf(toSet, kUser), lettersOf(toClear, kUser), (mask & kUserBits) == 0};
    ClassChange group{lettersOf(toSet, kGroup), lettersOf(toClear, kGroup), (mask & kGroupBits) == 0};
    ClassChange others{lettersOf(toSet, kOthers), lettersOf(toClear, kOthers), (mask & kOthersBits) == 0};

    QString text;
    // One "+" or "-" group of a class that is not whole, joined by the later classes (not
    // whole either) that change exactly the same letters; their letters are then used up.
    const auto partial = [&text](char who, QString ClassChange::*field, ClassChange& first, ClassChange* second,
                                 ClassChange* third, char sign) {
        const QString letters = first.*field;
        if (letters.isEmpty())
            return;
        QString classes{QLatin1Char(who)};
        if (second && !second->whole && !second->done && second->*field == letters) {
            classes += QLatin1Char(who == 'u' ? 'g' : 'o');
            second->*field = QString();
        }
        if (third && !third->whole && !third->done && third->*field == letters) {
            // "ug" and "o" together are everyone.
            classes = classes == QLatin1String("ug") ? QStringLiteral("a") : classes + QLatin1Char('o');
            third->*field = QString();
        }
        text += QLatin1Char(',') + classes + QLatin1Char(sign) + letters;
    };

    // The user class.
    if (user.whole) {
        text += QStringLiteral(",u");
        if (group.whole && group.set == user.set) {
            text += QLatin1Char('g');
            group.done = true;
        }
        if (others.whole && others.set == user.set) {
            text += QLatin1Char('o');
            others.done = true;
        }
        text += QLatin1Char('=') + user.set;
    } else {
        partial('u', &ClassChange::set, user, &group, &others, '+');
        partial('u', &ClassChange::clear, user, &group, &others, '-');
    }

    // The group class.
    if (!group.done) {
        if (group.whole) {
            text += QStringLiteral(",g");
            if (others.whole && !others.done && others.set == group.set) {
                text += QLatin1Char('o');
                others.done = true;
            }
            text += QLatin1Char('=') + group.set;
        } else {
            partial('g', &ClassChange::set, group, &others, nullptr, '+');
            partial('g', &ClassChange::clear, group, &others, nullptr, '-');
        }
    }

    // Others.
    if (!others.done) {
        if (others.whole) {
            text += QStringLiteral(",o=") + others.set;
        } else {
            if (!others.set.isEmpty())
                text += QStringLiteral(",o+") + others.set;
            if (!others.clear.isEmpty())
                text += QStringLiteral(",o-") + others.clear;
        }
    }
    return text.mid(1);
}
