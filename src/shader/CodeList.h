// The few list operations the program model uses on its line and record lists, in one place.
#pragma once

#include "base/List.h"

template <class T> inline CElement<T>* list_first(const CList<T>& list) {
	return list.First;
}
template <class T> inline CElement<T>* list_next(const CElement<T>* node) {
	return node->next;
}
template <class T> inline T* list_value(CElement<T>* node) {
	return &node->value;
}
template <class T> inline int list_count(const CList<T>& list) {
	return list.nb;
}
template <class T> inline T* list_append(CList<T>& list, const T& value) {
	return list.Add(value);
}
template <class T> inline void list_empty(CList<T>& list) {
	list.Free();
}
