/*******************************************************************************
 *	SecretMask.h	Hides secrets in a stream of text shown to the operator
 *******************************************************************************
 *
 * SecretMask replaces every occurrence of any of its secrets (byte strings,
 * the longest matched first) in a stream of chunks by "********". A secret
 * may be split between two chunks: the bytes at the end of a chunk that
 * could begin one are held back and examined with the next chunk; flush()
 * gives them up when no further chunk comes (the caller decides when).
 * No lock: one thread (here the Qt main thread) uses an object.
 */
#ifndef SecretMask_h
#define SecretMask_h	1

#include <QByteArray>
#include <QList>

class SecretMask {
public:
	/// What a secret is shown as.
	static const char	mask[];

			SecretMask(){}

	/// The secrets to hide; empty ones are left out. Held bytes are kept.
	void		setSecrets(const QList<QByteArray>& secrets);
	const QList<QByteArray>& secrets() const { return osecrets; }

	/// The bytes of the stream so far that are safe to show: the held bytes
	/// and the chunk, secrets masked, less a tail that could begin one.
	QByteArray	filter(const QByteArray& chunk);
	/// The held tail as it is (it is no secret as far as the stream went).
	QByteArray	flush();
	bool		holding() const { return !oheld.isEmpty(); }

private:
	QList<QByteArray>	osecrets;		///< Longest first
	QByteArray		oheld;
};

#endif
