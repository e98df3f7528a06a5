/*******************************************************************************
 *	Console.h	Read-only terminal view with a small VT100 subset
 *******************************************************************************
 *
 * Console shows the bytes it is given (putData) as a terminal would, green on
 * black in a fixed-pitch font, keeping the last 100 lines. Bytes are Latin-1
 * characters; of the control codes it understands LF (a new line at the end),
 * CR (start of the line), BS (delete the character before the cursor), TAB
 * (spaces to the next multiple of 8 of the column), BEL (ignored), and the
 * sequences ESC [ ... K (erase from the cursor to the end of the text) and
 * ESC [ ... C (cursor right); other ESC [ sequences and operating-system
 * commands (ESC ] ... BEL) are read and dropped, and so is an ESC followed by
 * anything else. The bytes inside one sequence are kept up to sequenceMax:
 * a longer sequence is dropped and the bytes after it are shown as text.
 *
 * Keys typed into the view are not shown: each is signalled as getData with
 * its text in the local 8-bit encoding, and the peer's echo comes back
 * through putData. Backspace, Up and Down act locally (Backspace deletes a
 * character; Up and Down are sequences that change nothing), Left and Right
 * do nothing. Tab is a key like the others (sent); Shift+Tab moves the focus
 * on and Ctrl+Tab goes to the parent (a tab widget changes its page), as in
 * other terminals. Pasting inserts nothing.
 *
 * The view keeps its own cursor, so a click into the text does not move
 * where output goes; it follows new output while scrolled to the end.
 * Text is added to the document at once, but the view repaints at most once
 * per repaintMs while text streams in (a repaint costs far more than the text
 * of a line): the first text after a quiet spell shows at once, later text
 * when the current repaint window is over; a window lasts repaintQuickMs
 * (typing, echoes) unless the last one gathered more than streamTexts texts.
 * Qt main thread only.
 */
#ifndef Console_h
#define Console_h	1

#include <QByteArray>
#include <QFont>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

class Console : public QPlainTextEdit {
	Q_OBJECT
public:
	/// Escape states of putData.
	enum { StateNormal = 0, StateEscape = 1, StateSequence = 2, StateCommand = 3 };
	/// Most bytes kept inside one control sequence or command.
	static const int	sequenceMax = 256;
	/// Lines kept.
	static const int	linesMax = 100;
	/// Longest line: a unit that never ends its line gets a new one here.
	static constexpr int	lineMax = 4096;
	/// Shortest time between two repaints while text streams in, and while
	/// it comes now and then (ms); the texts a window may gather before the
	/// next is a long one.
	static const int	repaintMs = 200;
	static const int	repaintQuickMs = 40;
	static const int	streamTexts = 8;

			Console(QWidget* parent = 0);

	int		escapeState() const { return oescape; }
	int		column() const { return ocolumn; }
	QByteArray	sequence() const { return osequence; }
	/// New lines begun (LF) since construction, dropped ones included.
	quint64		linesBegun() const { return olinesBegun; }
	/// The output cursor.
	const QTextCursor& outputCursor() const { return ocursor; }

	QSize		sizeHint() const override;

signals:
	/// The bytes of a key typed by the operator.
	void		getData(const QByteArray& data);

public slots:
	/// Shows the bytes (see the file comment).
	void		putData(const QByteArray& data);
	/// Writes "Paste" on standard output; nothing else.
	void		paste();

protected:
	bool		event(QEvent* event) override;
	void		keyPressEvent(QKeyEvent* event) override;
	bool		canInsertFromMimeData(const QMimeData* source) const override;
	void		insertFromMimeData(const QMimeData* source) override;

private:
	void		flushText(QString& text);
	void		newLine();
	void		collect(char c);
	void		holdRepaint();
	void		repaintWindowEnd();

	int		oescape;
	QFont		ofont;
	int		ocolumn;
	QByteArray	osequence;
	QTextCursor	ocursor;
	quint64		olinesBegun;
	QTimer		orepaintTimer;
	int		otextsHeld;		///< Texts held in the current window
};

#endif
