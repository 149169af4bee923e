// The school app's feeds, as TSM and TJX both answer them: each module runs them over its own
// form (forms/smSMIsCool, forms/smJXIsCool) and school.
//
//   POST IsCoolAlunos       {"TIME_TYPE", "TIME"}     the query runner over qryIsCoolAlunos
//   POST IsCoolGrupos       {"STUDENT_IDENTIFIER"}    the query runner over qryIsCoolGrupos
//   POST IsCoolFuncionarios {"TIME_TYPE", "TIME"}     200 with an array of its own, also []
//   POST IsCoolOco          {"TIME_TYPE", "TIME"}     the query runner over qryIsCoolMsgOco
//   POST IsCoolBoleto       {"ESCOLA", "TIME_TYPE", "TIME"}  the query runner over lorvan1
//
// TIME_TYPE is "MINUTO", "HORA" or "DIA" and TIME a whole number of them (the window of
// forms::iscool::janela); the bank slips know "DIA" only. TJX's bodies also name the school.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/db/Query.h"
#include "platform/json/Json.h"
#include "shared/Frame.h"

namespace apit8::iscool {

// The feeds by the window of the body's TIME_TYPE and TIME, answered by the query runner.
Answer janela(db::Query& q, const json::Value& corpo);
// The groups of the body's STUDENT_IDENTIFIER, answered by the query runner.
Answer grupos(db::Query& q, const json::Value& corpo);
// The staff in the window: 200 with the array of ACTIVE, FULL_NAME, EMAIL, POSITION and
// PHONE_NUMBER (the query's columns by position), escaped, without a content type of its own.
Answer funcionarios(db::Query& q, const json::Value& corpo);
// The slips of the school `escola` due TIME days from the service's today ("DIA"; any other unit
// selects none), answered by the query runner.
Answer boleto(db::Query& q, const json::Value& corpo, const std::string& escola);

}  // namespace apit8::iscool
