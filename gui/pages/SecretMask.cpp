/*******************************************************************************
 *	SecretMask.cpp	Hides secrets in a stream of text shown to the operator
 *******************************************************************************
 */
#include "pages/SecretMask.h"
#include <algorithm>
#include <string.h>

const char SecretMask::mask[] = "********";

void SecretMask::setSecrets(const QList<QByteArray>& secrets){
	osecrets.clear();
	for(const QByteArray& s : secrets){
		if(!s.isEmpty() && !osecrets.contains(s))
			osecrets.append(s);
	}
	std::stable_sort(osecrets.begin(), osecrets.end(), [](const QByteArray& a, const QByteArray& b){ return a.size() > b.size(); });
}

QByteArray SecretMask::filter(const QByteArray& chunk){
	QByteArray	data = oheld + chunk;
	QByteArray	out;
	int		n = data.size();
	int		i = 0;

	oheld.clear();
	if(osecrets.isEmpty())
		return data;
	out.reserve(n);
	while(i < n){
		const char*	p = data.constData() + i;
		int		left = n - i;
		bool		matched = false;
		bool		partial = false;

		for(const QByteArray& s : osecrets){
			if((left >= s.size()) && !memcmp(p, s.constData(), s.size())){
				out.append(mask);
				i += s.size();
				matched = true;
				break;
			}
			if((left < s.size()) && !memcmp(p, s.constData(), left))
				partial = true;
		}
		if(matched)
			continue;
		if(partial){
			// The rest of the data could be the start of a secret.
			oheld = data.mid(i);
			break;
		}
		out.append(*p);
		i++;
	}
	return out;
}

QByteArray SecretMask::flush(){
	QByteArray	held = oheld;

	oheld.clear();
	return held;
}
