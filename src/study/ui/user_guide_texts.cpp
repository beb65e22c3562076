/*
 * Holds the user guide as two fixed texts, English and Ukrainian, with the same sections in the
 * same order, and picks one by language code. Both are namespace-scope constants built once at
 * start, and the chosen one is returned by reference. No text is built or copied per call.
 */
#include "study/ui/user_guide_texts.h"

namespace tavo {
namespace {

// A raw string literal, so the text runs verbatim from the first rule line to the newline before
// the closing delimiter, keeping its line breaks and indentation. Quotes and backslashes need no
// escaping inside it. The double rules, the underlines of box-drawing characters, the bullets,
// arrows and emoji are non-ASCII and reach the string as the source's UTF-8 bytes. Each heading's
// underline is as long as the heading, and the title is centred with spaces. These line up only in
// a fixed-width font. The Guess Next Move example traces "Hint 5, Reduce 1, Auto 3": no hint on
// attempt 1, 5 × 5 on attempt 2, 4 × 4 on attempt 3, and the move placed on attempt 4.
const std::string kEnglish = R"(═══════════════════════════════════════════════════════════════
              TAVO STUDY GAMES - USER GUIDE
═══════════════════════════════════════════════════════════════

OVERVIEW
────────
Tavo Study Games helps you learn professional games of Go by active
recall. Instead of watching a game go by, you guess every next move
yourself. Mistakes bring hints, good answers move the game on, and
spaced repetition brings each game back until you know it.

Pick a game in the list, then press one of the study buttons.


STUDY MODES
───────────

📚 FULL STUDY
  Two boards: the diagram window shows the game as book diagrams
  (Board 1) and the main window shows the replay board (Board 2)
  with the position so far.
  • Click on the diagram where you think the next move was played.
  • You have several attempts per move (Settings: Max Attempts).
  • After failed attempts a hint region marks the area of the move.
  • When the attempts run out, the move is placed for you.

🎯 GUESS NEXT MOVE
  One board only: the replay board. Click where the next move goes.
  • The hint region shrinks with every wrong attempt.
  • After a set number of attempts the move is placed automatically.
  • You may play as Black or White only; the other colour's moves
    are then placed for you.
  Example, with the settings "Hint 5, Reduce 1, Auto 3":
    attempt 1 - no hint;
    attempt 2 - a hint region of 5 × 5;
    attempt 3 - a hint region of 4 × 4;
    attempt 4 - the move is placed automatically.

🧠 SEQUENTIAL MEMORIZATION
  Memory training in chunks of N moves (Settings: chunk size).
  • Study the N moves shown on the diagram.
  • The board clears; place the same moves from memory on Board 2.
  • When the chunk is done, the next chunk follows.
  • "◀ Prev Chunk" goes back one chunk to practise it again.

🎓 SPACED REPETITION STUDY
  A series of sessions: M games per session, each game studied in
  N repetitions (the M × N scheme).
  • You can stop at any move and resume later from the same move.
  • Every repetition has its own hint setting. For example, with
    five repetitions the hint regions could be 5, 7, 8, 10 and
    none: generous at first, then none at the end.
  • Games are taken in list order (sequential) or at random.
  • Game → Continue Study resumes the series; Stop Study ends it;
    Study Statistics shows how far you are.


GAME MANAGEMENT
───────────────
  • Filter: type part of a player's name, an event or a game ID;
    the list follows as you type. Letter case does not matter.
  • Clear: empties the filter and shows every game again.
  • Sort by: choose the column to sort on; or click a column
    heading. Clicking the same heading again reverses the order.
  • Desc: sorts in descending order.
  • File → Import SGF File...: adds one game record.
  • File → Import Folder...: adds every SGF file of a folder.
    A game that is already in the database is skipped.
  • You can also drop SGF files, ZIP archives or folders on the
    window to import them.
  • 🎲 Random picks a random game for you.


SETTINGS
────────
Game → Settings... opens the settings:
  • Board sizes: the diagram board (Board 1) and the replay board
    (Board 2), in pixels.
  • Diagram mode: all moves on one diagram, 2, 3 or 4 diagrams, or
    a custom number of moves per diagram.
  • Max attempts per move and the hint region sizes of both boards.
  • Guess Next Move: the first hint size, how much it shrinks after
    each wrong attempt, and when the move is placed automatically.
  • Sequential Memorization: the number of moves per chunk.


STATISTICS
──────────
Statistics → Session Statistics... shows:
  • totals: sessions, games studied and moves guessed;
  • accuracy: moves found at the first try and overall;
  • time spent studying;
  • a daily breakdown of your sessions.
The Statistics Summary box on the main window shows your totals.


TIPS AND GOOD PRACTICE
──────────────────────
  • Study a little every day rather than a lot once a week.
  • Before you click, think about the whole board: why would a
    professional play there?
  • Start with larger hint regions and make them smaller as the
    game becomes familiar.
  • Use Repeat my mistakes to practise the moves you missed.
  • Finish a session with "✓ Finish Session" so that it is saved
    with its time; you can continue it later.


TROUBLESHOOTING
───────────────
  Game will not start:
    Select a game in the list first, then press a study button.
    A damaged game record cannot be studied; try another game.
  Board too large or too small:
    Change the board sizes in Settings; the windows are placed
    again at the next study.
  Hints not shown:
    Check that hints are enabled in Settings and that the hint
    size is not 0; some hints only appear after wrong attempts.
  Session not saved:
    End a study with the finish button or by closing the window;
    the session is saved then and can be continued later.

═══════════════════════════════════════════════════════════════
)";

// Mirrors kEnglish section by section: overview, the four study modes, game management, settings,
// statistics, tips and troubleshooting. Each section carries the same examples and numbers: the 5,
// 4 hint example, the M × N scheme, and the hint sizes 5, 7, 8 and 10 for five repetitions. A
// change to one text therefore needs the matching change in the other. The title line has its own
// leading spaces so that the longer Ukrainian title is centred under the same rule. The
// apostrophes in words like "пам'яті" are plain ASCII quotes, which the raw literal keeps as they
// are.
const std::string kUkrainian = R"(═══════════════════════════════════════════════════════════════
         TAVO STUDY GAMES - ПОСІБНИК КОРИСТУВАЧА
═══════════════════════════════════════════════════════════════

ОГЛЯД
─────
Tavo Study Games допомагає вивчати професійні партії го методом
активного пригадування. Замість того щоб просто переглядати партію,
ви самі вгадуєте кожен наступний хід. Помилки приносять підказки,
правильні відповіді ведуть партію далі, а розподілене повторення
повертає кожну партію, доки ви її не запам'ятаєте.

Оберіть партію у списку й натисніть одну з кнопок навчання.


РЕЖИМИ НАВЧАННЯ
───────────────

📚 ПОВНЕ ВИВЧЕННЯ
  Дві дошки: вікно діаграм показує партію як книжкові діаграми
  (дошка 1), а головне вікно — дошку повтору (дошка 2) з поточною
  позицією.
  • Клацніть на діаграмі там, де, на вашу думку, зіграно наступний хід.
  • На кожен хід є кілька спроб (Налаштування: Макс. спроб).
  • Після невдалих спроб область підказки позначає район ходу.
  • Коли спроби вичерпано, хід ставиться автоматично.

🎯 ВГАДАЙ НАСТУПНИЙ ХІД
  Лише одна дошка — дошка повтору. Клацніть туди, де буде наступний хід.
  • Область підказки зменшується після кожної помилки.
  • Після заданої кількості спроб хід ставиться автоматично.
  • Можна грати лише за чорних або лише за білих; ходи іншого
    кольору тоді ставляться за вас.
  Приклад із налаштуваннями «Підказка 5, Зменшення 1, Авто 3»:
    спроба 1 — без підказки;
    спроба 2 — область підказки 5 × 5;
    спроба 3 — область підказки 4 × 4;
    спроба 4 — хід ставиться автоматично.

🧠 ПОСЛІДОВНЕ ЗАПАМ'ЯТОВУВАННЯ
  Тренування пам'яті блоками по N ходів (Налаштування: розмір блоку).
  • Вивчіть N ходів, показаних на діаграмі.
  • Дошка очищується; поставте ті самі ходи з пам'яті на дошці 2.
  • Коли блок завершено, настає наступний.
  • «◀ Попередній блок» повертає на блок назад, щоб повторити його.

🎓 РОЗПОДІЛЕНЕ ПОВТОРЕННЯ
  Серія сесій: M партій на сесію, кожну партію вивчають N разів
  (схема M × N).
  • Можна зупинитися на будь-якому ході й пізніше продовжити з нього.
  • Кожне повторення має власне налаштування підказок. Наприклад,
    для п'яти повторень області підказок можуть бути 5, 7, 8, 10 і
    без підказки: спершу щедро, наприкінці — зовсім без неї.
  • Партії беруться за порядком списку (послідовно) або випадково.
  • Партія → Продовжити навчання відновлює серію; Зупинити навчання
    завершує її; Статистика навчання показує, як далеко ви просунулися.


КЕРУВАННЯ ПАРТІЯМИ
──────────────────
  • Фільтр: введіть частину імені гравця, назви події або ID партії;
    список оновлюється під час введення. Регістр літер не важливий.
  • Очистити: спорожнює фільтр і знову показує всі партії.
  • Сортувати за: оберіть стовпець для сортування або клацніть
    заголовок стовпця. Повторне клацання змінює порядок на зворотний.
  • Спад.: сортування за спаданням.
  • Файл → Імпортувати SGF...: додає один запис партії.
  • Файл → Імпортувати теку...: додає всі SGF-файли теки.
    Партія, яка вже є в базі, пропускається.
  • Також можна перетягнути у вікно SGF-файли, ZIP-архіви або теки,
    щоб імпортувати їх.
  • 🎲 Випадкова обирає для вас випадкову партію.


НАЛАШТУВАННЯ
────────────
Партія → Налаштування... відкриває налаштування:
  • Розміри дошок: дошка діаграм (дошка 1) і дошка повтору
    (дошка 2), у пікселях.
  • Режим діаграм: усі ходи на одній діаграмі, 2, 3 або 4 діаграми
    чи власна кількість ходів на діаграму.
  • Максимум спроб на хід і розміри областей підказки обох дошок.
  • Вгадай наступний хід: початковий розмір підказки, наскільки вона
    зменшується після кожної помилки і коли хід ставиться автоматично.
  • Послідовне запам'ятовування: кількість ходів у блоці.


СТАТИСТИКА
──────────
Статистика → Статистика сесій... показує:
  • підсумки: сесії, вивчені партії та вгадані ходи;
  • точність: ходи, знайдені з першої спроби, і загалом;
  • час, витрачений на навчання;
  • розподіл ваших сесій за днями.
Поле «Підсумок статистики» в головному вікні показує ваші підсумки.


ПОРАДИ
──────
  • Краще вчитися потроху щодня, ніж багато раз на тиждень.
  • Перш ніж клацнути, подумайте про всю дошку: чому професіонал
    зіграв би саме тут?
  • Починайте з більших областей підказки й зменшуйте їх, коли
    партія стає знайомою.
  • Використовуйте «Повторити мої помилки», щоб відпрацювати
    пропущені ходи.
  • Завершуйте сесію кнопкою «✓ Завершити сесію», щоб її було
    збережено разом із часом; пізніше її можна продовжити.


УСУНЕННЯ ПРОБЛЕМ
────────────────
  Партія не починається:
    Спершу оберіть партію у списку, потім натисніть кнопку навчання.
    Пошкоджений запис партії вивчати не можна; спробуйте іншу партію.
  Дошка завелика або замала:
    Змініть розміри дошок у налаштуваннях; вікна буде розміщено
    заново під час наступного навчання.
  Підказки не показуються:
    Перевірте, що підказки ввімкнено в налаштуваннях і розмір
    підказки не 0; деякі підказки з'являються лише після помилок.
  Сесію не збережено:
    Завершуйте навчання кнопкою завершення або закриттям вікна;
    тоді сесію буде збережено, і її можна буде продовжити.

═══════════════════════════════════════════════════════════════
)";

}  // namespace

// The match on "uk" is exact and case-sensitive: "UK", "uk_UA" and an empty code all give the
// English text. The returned reference points at a namespace-scope constant, so it stays valid
// after the call and the caller need not copy it.
const std::string& user_guide_text(const std::string& language) {
  return language == "uk" ? kUkrainian : kEnglish;
}

}  // namespace tavo
