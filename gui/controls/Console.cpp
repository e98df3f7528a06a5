/*******************************************************************************
 *	Console.cpp	Read-only terminal view with a small VT100 subset
 *******************************************************************************
 */
#include "controls/Console.h"
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <stdio.h>

Console::Console(QWidget* parent) : QPlainTextEdit(parent), oescape(StateNormal), ocolumn(0), olinesBegun(0), otextsHeld(0){
	QPalette	p = palette();

	setReadOnly(true);
	setLineWrapMode(QPlainTextEdit::NoWrap);
	p.setBrush(QPalette::Base, QBrush(Qt::black, Qt::SolidPattern));
	p.setBrush(QPalette::Text, QBrush(Qt::green, Qt::SolidPattern));
	setPalette(p);
	ofont = QFont("Monospace");
	ofont.setFixedPitch(true);
	ofont.setPointSize(10);
	setFont(ofont);
	// A read-only stream needs no undo history, which would only grow.
	document()->setUndoRedoEnabled(false);
	document()->setMaximumBlockCount(linesMax);
	ocursor = QTextCursor(document());
	orepaintTimer.setSingleShot(true);
	connect(&orepaintTimer, &QTimer::timeout, this, [this](){ repaintWindowEnd(); });
}

// Text in a window after a repaint is held back from the screen until the
// window ends; the window then repaints once and opens the next, a long one
// while text streams in.
void Console::holdRepaint(){
	if(!orepaintTimer.isActive()){
		otextsHeld = 0;
		orepaintTimer.start(repaintQuickMs);
		return;
	}
	otextsHeld++;
	if(viewport()->updatesEnabled())
		viewport()->setUpdatesEnabled(false);
}

void Console::repaintWindowEnd(){
	if(!viewport()->updatesEnabled()){
		viewport()->setUpdatesEnabled(true);
		orepaintTimer.start((otextsHeld > streamTexts) ? repaintMs : repaintQuickMs);
		otextsHeld = 0;
	}
}

QSize Console::sizeHint() const {
	return QSize(50, 200);
}

// Text is gathered and inserted in one go, up to the next byte that moves the
// cursor or changes the text: one insertion per run rather than one per byte.
void Console::flushText(QString& text){
	if(!text.isEmpty()){
		ocursor.insertText(text);
		text.clear();
	}
}

void Console::newLine(){
	QTextCursor	end(document());

	end.movePosition(QTextCursor::End);
	end.insertBlock();
	if(ocursor.block() != document()->lastBlock())
		ocursor.movePosition(QTextCursor::NextBlock);
	// The column counts what was written on the current line: none yet.
	ocolumn = 0;
	osequence.clear();
	olinesBegun++;
}

void Console::collect(char c){
	// A unit that never ends a sequence must not grow memory: an overlong
	// one is dropped and output goes on as text.
	if(osequence.size() >= sequenceMax){
		osequence.clear();
		oescape = StateNormal;
		return;
	}
	osequence.append(c);
}

void Console::putData(const QByteArray& data){
	QScrollBar*	bar = verticalScrollBar();
	bool		follow = (bar->value() == bar->maximum());
	QString		text;

	holdRepaint();
	ocursor.beginEditBlock();
	for(char c : data){
		unsigned char	u = static_cast<unsigned char>(c);

		switch(oescape){
		case StateNormal:
			if((ocolumn >= lineMax) && (u != '\n') && (u != '\r')){
				flushText(text);
				newLine();
			}
			if((u >= 0x20) && (u != 0x7F)){
				text.append(QChar(u));
				ocolumn++;
				continue;
			}
			switch(u){
			case 0x1B:
				oescape = StateEscape;
				break;
			case '\n':
				flushText(text);
				newLine();
				break;
			case '\r':
				flushText(text);
				ocursor.movePosition(QTextCursor::StartOfBlock);
				ocolumn = 0;
				break;
			case 0x07:
				break;
			case '\b':
				flushText(text);
				ocursor.deletePreviousChar();
				if(ocolumn > 0)
					ocolumn--;
				break;
			case '\t': {
				int	n = 8 - (ocolumn % 8);
				text.append(QString(n, QChar(' ')));
				ocolumn += n;
				break;
			}
			default:
				text.append(QChar(u));
				ocolumn++;
				break;
			}
			break;

		case StateEscape:
			if(c == '[')
				oescape = StateSequence;
			else if(c == ']')
				oescape = StateCommand;
			else
				oescape = StateNormal;
			break;

		case StateSequence:
			if((u >= 0x40) && (u <= 0x7E)){
				if(c == 'K'){
					flushText(text);
					ocursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
					ocursor.removeSelectedText();
				}
				else if(c == 'C'){
					flushText(text);
					if(ocursor.movePosition(QTextCursor::Right))
						ocolumn++;
				}
				osequence.clear();
				oescape = StateNormal;
			}
			else {
				collect(c);
			}
			break;

		case StateCommand:
			if(u == 0x07){
				osequence.clear();
				oescape = StateNormal;
			}
			else {
				collect(c);
			}
			break;
		}
	}
	flushText(text);
	ocursor.endEditBlock();
	if(follow)
		bar->setValue(bar->maximum());
}

void Console::paste(){
	fputs("Paste\n", stdout);
	fflush(stdout);
}

// A read-only text view would give Tab away to the focus chain: here Tab is
// typed text for the unit.
bool Console::event(QEvent* event){
	if(event->type() == QEvent::KeyPress){
		QKeyEvent*	k = static_cast<QKeyEvent*>(event);

		if((k->key() == Qt::Key_Tab) && !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))){
			keyPressEvent(k);
			return true;
		}
	}
	return QPlainTextEdit::event(event);
}

void Console::keyPressEvent(QKeyEvent* event){
	if((event->modifiers() & Qt::ControlModifier) && ((event->key() == Qt::Key_Tab) || (event->key() == Qt::Key_Backtab))){
		event->ignore();
		return;
	}
	switch(event->key()){
	case Qt::Key_Backspace:
		putData("\b");
		break;
	case Qt::Key_Up:
		putData("\033[A");
		break;
	case Qt::Key_Down:
		putData("\033[B");
		break;
	case Qt::Key_Left:
	case Qt::Key_Right:
		break;
	default:
		// A modifier key alone has no bytes to send.
		if(!event->text().isEmpty())
			emit getData(event->text().toLocal8Bit());
		break;
	}
}

bool Console::canInsertFromMimeData(const QMimeData*) const {
	fputs("Console::canInsertFromMimeData\n", stdout);
	fflush(stdout);
	return true;
}

void Console::insertFromMimeData(const QMimeData*){
	fputs("Console::insertFromMimeData\n", stdout);
	fflush(stdout);
}
