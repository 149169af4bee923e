#include "forms/smProfessorRelatorios.h"

namespace apit8::forms::smProfessorRelatorios {

using namespace report;

namespace {

constexpr const char* kLinhaAssinatura = "_______________________________________";  // 39

Font font(double size, FontStyle style = FontStyle::Regular) { return Font{.size = size, .style = style}; }

// The heading of the content and homework reports, over the fields of `alias`.
Band cabecalho(const std::string& alias, const std::string& titulo, Mm width, bool comAulas) {
  Mm x = 33, w = width - x;
  Band b{.name = "PageHeader1", .height = 36};
  b.objects = {
      Picture{.name = "picLogo", .box = {0, 0, 30, 24}, .field = alias + ".LOGOMARCA"},
      Text{.name = "memEmpresa", .box = {x, 0, w, 6}, .text = "[" + alias + ".EMPRESA]", .font = font(12, FontStyle::Bold)},
      Text{.name = "memTitulo", .box = {x, 6.5, w, 6}, .text = titulo, .font = font(11, FontStyle::Bold)},
      Text{.name = "memCurso", .box = {x, 13.5, w - 40, 4.5}, .text = "Curso: [" + alias + ".DCURSO]", .font = font(9)},
      Text{.name = "memTurma", .box = {width - 40, 13.5, 40, 4.5}, .text = "Turma: [" + alias + ".TURMA]", .font = font(9)},
      Text{.name = "memDisciplina", .box = {x, 18, w, 4.5}, .text = "Disciplina: [" + alias + ".DDISCIPLINA]", .font = font(9)},
      Text{.name = "memProfessor", .box = {x, 22.5, w, 4.5}, .text = "Professor(a): [" + alias + ".DPROFESSOR]", .font = font(9)},
      Text{.name = "memAno", .box = {x, 27, 45, 4.5}, .text = "Ano Letivo: [" + alias + ".ANO]", .font = font(9)},
      Text{.name = "memPrevistas", .box = {x + 47, 27, 45, 4.5},
           .text = comAulas ? "Aulas previstas: [" + alias + ".PREVISTAS]" : "Aulas previstas:", .font = font(9),
           .visible = false},
      Text{.name = "memDadas", .box = {x + 94, 27, 45, 4.5},
           .text = comAulas ? "Aulas dadas: [" + alias + ".LECIONADAS]" : "Aulas dadas:", .font = font(9),
           .visible = false},
      Line{.name = "linCabecalho", .left = 0, .top = 33, .width = width, .thickness = 0.4},
  };
  return b;
}

// Two signature blocks over a line of underscores, then the page number and the print time.
Band rodapeComPagina(Mm width) {
  Mm half = (width - 15) / 2;
  Band b{.name = "PageFooter1", .height = 24};
  b.objects = {
      Text{.name = "memLinha1", .box = {0, 4, half, 5}, .text = kLinhaAssinatura, .font = font(9), .align = HAlign::Center},
      Text{.name = "memAss1", .box = {0, 9, half, 4.5}, .text = "ASSINATURA DO PROFESSOR", .font = font(8), .align = HAlign::Center},
      Text{.name = "memLinha2", .box = {width - half, 4, half, 5}, .text = kLinhaAssinatura, .font = font(9), .align = HAlign::Center},
      Text{.name = "memAss2", .box = {width - half, 9, half, 4.5}, .text = "ASSINATURA DA DIREÇÃO", .font = font(8), .align = HAlign::Center},
      Line{.name = "linRodape", .left = 0, .top = 17, .width = width, .color = kGray},
      Text{.name = "memPagina", .box = {0, 18, half, 4.5}, .text = "Página: [Page#] de [TotalPages#]", .font = font(8)},
      Text{.name = "memData", .box = {width - half, 18, half, 4.5}, .text = "Data: [Date]   [Time]", .font = font(8), .align = HAlign::Right},
  };
  return b;
}

// The date in bold with its weekday underlined below it.
std::vector<Object> dataEDia(const std::string& alias) {
  return {
      Text{.name = "memDATA", .box = {0, 1, 28, 5}, .text = "[" + alias + ".DATA]", .font = font(9, FontStyle::Bold),
           .format = {DisplayFormat::Kind::DateTime, "dd/mm/yyyy"}},
      Text{.name = "memDiaSemana", .box = {0, 5.5, 28, 4.5}, .text = "[DIASEMANA]", .font = font(7, FontStyle::Underline)},
  };
}

ComputedValue diaDe(const std::string& alias) {
  return [alias](const Scope& s) {
    const db::Field& f = s.field(alias, "DATA");
    return f.isNull() ? std::string() : diaDaSemana(f.asDateTime());
  };
}

Band cabecalhoDeColunas(std::vector<std::pair<std::string, Box>> columns, Mm width) {
  Band b{.name = "ColumnHeader1", .height = 6.5};
  for (auto& [caption, box] : columns)
    b.objects.push_back(Text{.name = "memCol" + caption.substr(0, 4), .box = box, .text = caption,
                             .font = font(9, FontStyle::Bold), .wrap = Wrap::None});
  b.objects.push_back(Line{.name = "linColunas", .left = 0, .top = 6, .width = width});
  return b;
}

}  // namespace

std::string diaDaSemana(format::TDateTime date) {
  static const char* const kDias[] = {"DOMINGO", "SEGUNDA-FEIRA", "TERÇA-FEIRA", "QUARTA-FEIRA",
                                      "QUINTA-FEIRA", "SEXTA-FEIRA", "SÁBADO"};
  return kDias[format::DayOfWeek(date) - 1];
}

Report frpConteudo() {
  const std::string a = "QryRelAcompPed";
  Report r{.name = "frpConteudo", .page = {.left = 25}};
  Mm width = r.page.width - r.page.left - r.page.right;
  r.pageHeader = cabecalho(a, "RELATÓRIO DE CONTEÚDOS", width, true);
  r.columnHeader = cabecalhoDeColunas({{"DATA", {0, 0.5, 28, 5}}, {"CONTEÚDO", {30, 0.5, width - 30, 5}}}, width);
  DataBand d{.name = "MasterData1", .dataSet = a};
  d.band.height = 11.5;
  d.band.objects = dataEDia(a);
  d.band.objects.push_back(Text{.name = "memANOTACAO", .box = {30, 1, width - 30, 9.5}, .text = "[" + a + ".ANOTACAO]",
                                .font = font(9), .markup = Markup::Tags, .stretch = Stretch::ToFit});
  d.band.objects.push_back(Line{.name = "linRegistro", .left = 0, .top = 11, .width = width, .color = kLightGray});
  d.groups.push_back(Group{.name = "GroupHeader1", .condition = a + ".GRUPO",
                           .header = Band{.name = "GroupHeader1", .height = 0, .pageBreak = PageBreak::Before}});
  r.data.push_back(std::move(d));
  r.pageFooter = rodapeComPagina(width);
  r.values["DIASEMANA"] = diaDe(a);
  return r;
}

Report frpTarefa() {
  const std::string a = "fdbRelTarefa";
  Report r{.name = "frpTarefa", .page = {.left = 25}};
  Mm width = r.page.width - r.page.left - r.page.right;
  r.pageHeader = cabecalho(a, "RELATÓRIO DE TAREFAS", width, false);
  r.columnHeader = cabecalhoDeColunas(
      {{"DATA", {0, 0.5, 28, 5}}, {"TAREFA", {30, 0.5, width - 58, 5}}, {"CASA/SALA", {width - 26, 0.5, 26, 5}}}, width);
  DataBand d{.name = "MasterData1", .dataSet = a};
  d.band.height = 11.5;
  d.band.objects = dataEDia(a);
  d.band.objects.push_back(Text{.name = "memTAREFA", .box = {30, 1, width - 58, 9.5}, .text = "[" + a + ".TAREFA]",
                                .font = font(9), .stretch = Stretch::ToFit});
  d.band.objects.push_back(Text{.name = "memTIPO", .box = {width - 26, 1, 26, 5}, .text = "[" + a + ".TIPO]",
                                .font = font(9)});
  d.band.objects.push_back(Line{.name = "linRegistro", .left = 0, .top = 11, .width = width, .color = kLightGray});
  d.groups.push_back(Group{.name = "GroupHeader1", .condition = a + ".GRUPO",
                           .header = Band{.name = "GroupHeader1", .height = 0, .pageBreak = PageBreak::Before}});
  r.data.push_back(std::move(d));
  r.pageFooter = rodapeComPagina(width);
  r.values["DIASEMANA"] = diaDe(a);
  return r;
}

Report frpConteudoTarefa() {
  const std::string a = "fdbCD";
  Report r{.name = "frpConteudoTarefa", .page = {.left = 25}};
  Mm width = r.page.width - r.page.left - r.page.right;
  Mm x = 33, w = width - x;
  Band h{.name = "PageHeader1", .height = 42};
  h.objects = {
      Picture{.name = "picLogo", .box = {0, 0, 30, 24}, .field = a + ".LOGOMARCA"},
      Text{.name = "memEmpresa", .box = {x, 0, w, 6}, .text = "[" + a + ".NOME]", .font = font(12, FontStyle::Bold)},
      Text{.name = "memTitulo", .box = {x, 6.5, w, 6}, .text = "REGISTRO DOS CONTEÚDOS E TAREFAS", .font = font(11, FontStyle::Bold)},
      Text{.name = "memCurso", .box = {x, 13.5, w - 40, 4.5}, .text = "Curso: [" + a + ".DCURSO]", .font = font(9)},
      Text{.name = "memTurma", .box = {width - 40, 13.5, 40, 4.5}, .text = "Turma: [" + a + ".TURMA]", .font = font(9)},
      Text{.name = "memDisciplina", .box = {x, 18, w, 4.5}, .text = "Disciplina: [" + a + ".DDISCIPLINA]", .font = font(9)},
      Text{.name = "memProfessor", .box = {x, 22.5, w, 4.5}, .text = "Professor(a): [" + a + ".DPROFESSOR]", .font = font(9)},
      Text{.name = "memAno", .box = {x, 27, 40, 4.5}, .text = "Ano Letivo: [" + a + ".ANO]", .font = font(9)},
      Text{.name = "memPrevistas", .box = {x + 42, 27, 45, 4.5}, .text = "Aulas previstas: [" + a + ".RPREVISTAS]", .font = font(9)},
      Text{.name = "memDadas", .box = {x + 89, 27, 45, 4.5}, .text = "Aulas dadas: [" + a + ".RLECIONADAS]", .font = font(9)},
      Text{.name = "memPagina", .box = {0, 32.5, 80, 4.5}, .text = "Página: [Page#] de [TotalPages#]", .font = font(8)},
      Text{.name = "memDataImpressao", .box = {width - 80, 32.5, 80, 4.5}, .text = "Data: [Date]   [Time]", .font = font(8), .align = HAlign::Right},
      Line{.name = "linCabecalho", .left = 0, .top = 38, .width = width, .thickness = 0.4},
  };
  r.pageHeader = std::move(h);

  DataBand dias{.name = "DetailData1", .dataSet = "fdbAcompPed"};
  dias.band.height = 15.5;
  dias.band.objects = {
      Text{.name = "memDATA", .box = {0, 1, 30, 13}, .text = "<b>[fdbAcompPed.RDATA]</b>\n<u>[fdbAcompPed.RDIASEMANA]</u>",
           .font = font(8), .markup = Markup::Tags, .stretch = Stretch::ToFit},
      Text{.name = "memRTEXTO", .box = {32, 1, width - 32, 13}, .text = "[fdbAcompPed.RTEXTO]", .font = font(9),
           .markup = Markup::Tags, .stretch = Stretch::ToFit},
      Line{.name = "linDia", .left = 0, .top = 15, .width = width, .color = kLightGray},
  };
  DataBand disciplinas{.name = "MasterData1", .dataSet = a};
  disciplinas.band = Band{.name = "MasterData1", .height = 0, .pageBreak = PageBreak::Before};
  disciplinas.details.push_back(std::move(dias));
  r.data.push_back(std::move(disciplinas));

  Mm half = (width - 15) / 2;
  Band f{.name = "PageFooter1", .height = 16};
  f.objects = {
      Line{.name = "linAss1", .left = 5, .top = 9, .width = half - 10},
      Text{.name = "memAss1", .box = {0, 9.5, half, 4.5}, .text = "ASSINATURA DO PROFESSOR", .font = font(8), .align = HAlign::Center},
      Line{.name = "linAss2", .left = width - half + 5, .top = 9, .width = half - 10},
      Text{.name = "memAss2", .box = {width - half, 9.5, half, 4.5}, .text = "ASSINATURA DA DIREÇÃO", .font = font(8), .align = HAlign::Center},
  };
  r.pageFooter = std::move(f);
  return r;
}

Report frpComputo() {
  const std::string a = "fdbComputo";
  Report r{.name = "frpComputo", .page = {.left = 20, .top = 20, .right = 20, .bottom = 20}};
  Mm width = r.page.width - r.page.left - r.page.right;  // 170
  Mm mes = 50, col = (width - mes) / 4;
  r.pageHeader = Band{.name = "PageHeader1", .height = 14,
                      .objects = {Text{.name = "memTitulo", .box = {0, 0, width, 8}, .text = "CÔMPUTO DAS AULAS",
                                       .font = font(14, FontStyle::Bold), .align = HAlign::Center}}};
  auto cell = [&](std::string name, Mm left, Mm w, std::string text, FontStyle style, HAlign align, Mm height) {
    return Text{.name = std::move(name), .box = {left, 0, w, height}, .text = std::move(text), .font = font(9, style),
                .align = align, .valign = VAlign::Center, .frame = AllSides};
  };
  Band cab{.name = "ColumnHeader1", .height = 10};
  cab.objects = {
      cell("memMeses", 0, mes, "MESES", FontStyle::Bold, HAlign::Center, 10),
      cell("memPrevisto", mes, col, "PREVISTO", FontStyle::Bold, HAlign::Center, 10),
      cell("memNaoLecionados", mes + col, col, "NÃO\nLECIONADOS", FontStyle::Bold, HAlign::Center, 10),
      cell("memSuplementares", mes + 2 * col, col, "SUPLEME-\nNTARES", FontStyle::Bold, HAlign::Center, 10),
      cell("memLecionadas", mes + 3 * col, col, "LECIONADAS", FontStyle::Bold, HAlign::Center, 10),
  };
  r.columnHeader = std::move(cab);
  DataBand d{.name = "MasterData1", .dataSet = a};
  d.band.height = 7;
  d.band.objects = {
      cell("memDESCRICAO", 0, mes, "[" + a + ".DESCRICAO]", FontStyle::Regular, HAlign::Left, 7),
      cell("memRPREVISTAS", mes, col, "[" + a + ".RPREVISTAS]", FontStyle::Regular, HAlign::Center, 7),
      cell("memVazio1", mes + col, col, "", FontStyle::Regular, HAlign::Center, 7),
      cell("memVazio2", mes + 2 * col, col, "", FontStyle::Regular, HAlign::Center, 7),
      cell("memRLECIONADAS", mes + 3 * col, col, "[" + a + ".RLECIONADAS]", FontStyle::Regular, HAlign::Center, 7),
  };
  Band total{.name = "Footer1", .height = 7};
  total.objects = {
      cell("memTotal", 0, mes, "TOTAL", FontStyle::Bold, HAlign::Left, 7),
      cell("memTotalPrevistas", mes, col, "[SUM(" + a + ".RPREVISTAS)]", FontStyle::Bold, HAlign::Center, 7),
      cell("memTotalVazio1", mes + col, col, "", FontStyle::Bold, HAlign::Center, 7),
      cell("memTotalVazio2", mes + 2 * col, col, "", FontStyle::Bold, HAlign::Center, 7),
      cell("memTotalLecionadas", mes + 3 * col, col, "[SUM(" + a + ".RLECIONADAS)]", FontStyle::Bold, HAlign::Center, 7),
  };
  d.footer = std::move(total);
  d.printIfEmpty = true;
  r.data.push_back(std::move(d));
  return r;
}

Report frp() {
  Report r{.name = "frp", .page = {}};
  Mm width = r.page.width - r.page.left - r.page.right;  // 190
  Mm grades = 110;                                        // where the grade columns begin
  Band h{.name = "PageHeader1", .height = 27};
  h.objects = {
      Text{.name = "memEmpresa", .box = {0, 0, width, 6}, .text = "[fdbRelCab.NOME]", .font = font(12, FontStyle::Bold)},
      Text{.name = "memTitulo", .box = {0, 6.5, width, 5.5}, .text = "RELATÓRIO DE NOTAS POR TURMA E DISCIPLINA",
           .font = font(10, FontStyle::Bold)},
      Text{.name = "memTurma", .box = {0, 13, 125, 4.5},
           .text = "TURMA: [fdbRelCab.TURMA], DISCIPLINA: [fdbRelCab.DISCIPLINA]", .font = font(8)},
      Text{.name = "memData", .box = {125, 13, 65, 4.5}, .text = "DATA: [Date]   [Time]", .font = font(8), .align = HAlign::Right},
      Text{.name = "memImpresso", .box = {0, 17.5, 125, 4.5}, .text = "IMPRESSO POR [fdbRelCab.USUARIO]", .font = font(8)},
      Text{.name = "memPagina", .box = {125, 17.5, 65, 4.5}, .text = "PÁGINA: [Page#] DE [TotalPages#]", .font = font(8),
           .align = HAlign::Right},
      Line{.name = "linCabecalho", .left = 0, .top = 24, .width = width, .thickness = 0.4},
  };
  r.pageHeader = std::move(h);

  DataBand mdCol{.name = "mdCol", .dataSet = "fdbCol"};
  mdCol.band = Band{.height = 5,
                    .objects = {Text{.name = "memCol", .box = {0, 0.5, 0, 4.5}, .text = "[fdbCol.DESCRICAO]",
                                     .font = font(7, FontStyle::Bold), .align = HAlign::Center, .stretch = Stretch::ToFit}}};
  Band col{.name = "ColumnHeader1", .height = 7};
  col.objects = {
      Text{.name = "memMatricula", .box = {0, 1, 22, 5}, .text = "MATRÍCULA", .font = font(8, FontStyle::Bold)},
      Text{.name = "memNomeAluno", .box = {22, 1, grades - 22, 5}, .text = "NOME DO ALUNO", .font = font(8, FontStyle::Bold)},
      SubReport{.name = "srCol", .box = {grades, 0.5, width - grades, 5.5}, .data = {std::move(mdCol)}},
      Line{.name = "linColunas", .left = 0, .top = 6.5, .width = width},
  };
  r.columnHeader = std::move(col);

  DataBand mdNota{.name = "mdNota", .dataSet = "fdbNotas"};
  mdNota.band = Band{.height = 5,
                     .objects = {Text{.name = "memNota", .box = {0, 0, 0, 5}, .text = "[fdbNotas.NOTA]", .font = font(8),
                                      .align = HAlign::Center, .valign = VAlign::Center}}};
  DataBand alunos{.name = "mdAlunos", .dataSet = "fdbAlunos"};
  alunos.band = Band{.height = 5};
  alunos.band.objects = {
      Text{.name = "memCodigo", .box = {0, 0, 22, 5}, .text = "[fdbAlunos.CODIGO]", .font = font(8), .valign = VAlign::Center},
      Text{.name = "memNome", .box = {22, 0, grades - 22, 5}, .text = "[fdbAlunos.DESCRICAO]", .font = font(8),
           .valign = VAlign::Center, .wrap = Wrap::None},
      SubReport{.name = "srNota", .box = {grades, 0, width - grades, 5}, .data = {std::move(mdNota)}},
  };
  alunos.alternateFill = kLightGray;
  Band rodape{.name = "Footer1", .height = 24};
  rodape.objects = {
      Line{.name = "linTotal", .left = 0, .top = 1, .width = width},
      Text{.name = "memTotal", .box = {0, 2, 100, 5}, .text = "TOTAL DE ALUNOS: [COUNT]", .font = font(8, FontStyle::Bold)},
      Line{.name = "linAssinatura", .left = 55, .top = 18, .width = 80},
      Text{.name = "memAssinatura", .box = {55, 18.5, 80, 4.5}, .text = "Assinatura do professor", .font = font(8),
           .align = HAlign::Center},
  };
  alunos.footer = std::move(rodape);
  alunos.printIfEmpty = true;
  r.data.push_back(std::move(alunos));
  return r;
}

}  // namespace apit8::forms::smProfessorRelatorios
